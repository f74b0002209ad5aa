// The names the program, the web process's helper and the page's script
// share for handing reply blocks to the page outside the request's body.
#pragma once

namespace velmor_shell {

// Version of the exchange: the helper stays idle unless the program names it.
inline constexpr const char* kPipeVersion = "1";
// Messages to the page: a block, (id, size) and one sealed memory file;
// the end of a reply, (id, ok).
inline constexpr const char* kPipeBlock = "velmor-block";
inline constexpr const char* kPipeEnd = "velmor-end";
// Set on our page's window (main world, main frame) by the helper.
inline constexpr const char* kPipeMark = "__velmorPipe";
// Defined by the page's script: receives (id, ArrayBuffer) and (id, null, ok).
inline constexpr const char* kPipeReceiver = "__velmorReceive";
// Defined by the page's script: (size) gives back a buffer of that size the
// page is done with, for the next block to be read into, or null.
inline constexpr const char* kPipeTake = "__velmorTake";
// The request's header naming the id its reply's blocks carry, and the
// reply's headers saying the body went that way and how long it was.
inline constexpr const char* kPipeHeader = "X-Velmor-Pipe";
inline constexpr const char* kPipedHeader = "X-Velmor-Piped";

}  // namespace velmor_shell
