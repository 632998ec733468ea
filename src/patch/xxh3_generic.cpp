#include "patch/xxh3_kernel.inc"

const bdf1::xxh3::Kernel bdf1::xxh3::kGeneric = {Reset, Update, Digest, Oneshot};
