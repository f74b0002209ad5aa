// Where this build's velmor-invoke is (declared in invoke_support.hpp). Kept
// apart from that header's heavy includes, as the one test file that differs
// from one build folder to another.
namespace velmor_test {

extern const char* const kInvokeProgram;
const char* const kInvokeProgram = VELMOR_INVOKE;

}  // namespace velmor_test
