// The desktop's clipboard for the platform layer, through wxWidgets.
#pragma once

namespace ui::detail {

// Registers the provider with the platform layer (Install) or removes it (Remove).
void InstallWxClipboard();
void RemoveWxClipboard();

}  // namespace ui::detail
