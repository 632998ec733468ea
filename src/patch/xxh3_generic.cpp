/*
 * Fills the kGeneric function table from the kernel code included here.
 */
#include "patch/xxh3_kernel.inc"

const patch::xxh3::Kernel patch::xxh3::kGeneric = {Reset, Update, Digest, Oneshot};
