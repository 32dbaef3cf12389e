#pragma once

namespace os {

// Whether a person watches standard error, so a progress line is worth drawing.
bool StandardErrorIsTerminal();
// The width of the terminal or console standard error shows on, in
// characters; 0 when it cannot be told.
int StandardErrorColumns();

}  // namespace os
