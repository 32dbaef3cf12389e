#pragma once

namespace os {

// Whether a person watches standard error, so a progress line is worth drawing.
bool StandardErrorIsTerminal();

}  // namespace os
