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
// Defined by the page's script: receives (id, ticket, size) for a block and
// (id, null, ok) at the end.
inline constexpr const char* kPipeReceiver = "__velmorReceive";
// Set on our page's window by the helper: (ticket, ArrayBuffer) reads that
// block into the buffer (of its size), (ticket, null) drops it; true when
// the block was read.
inline constexpr const char* kPipeRead = "__velmorRead";
// The request's header naming the id its reply's blocks carry, and the
// reply's headers saying the body went that way and how long it was.
inline constexpr const char* kPipeHeader = "X-Velmor-Pipe";
inline constexpr const char* kPipedHeader = "X-Velmor-Piped";

}  // namespace velmor_shell
