// The back end that shows nothing: the model is the whole user interface.
#pragma once

#include <memory>

#include "core.h"

namespace ui::detail {

std::unique_ptr<Backend> MakeHeadlessBackend();

}  // namespace ui::detail
