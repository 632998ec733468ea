// The tests cross between UTF-8 text and paths as the program does.
#pragma once

#include "platform/utf8_path.h"

namespace testing_support {

using platform::PathOf;
using platform::TextOf;

}  // namespace testing_support
