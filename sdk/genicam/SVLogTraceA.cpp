// The variadic forwarder SVLogTraceA. C cannot pass on a variable argument list as such (only as
// a va_list, which a variadic callee would misread), so a small x86-64 stub calls the outside
// function with the caller's registers and stack arguments exactly as they arrived, while the
// binding is held for the length of the call.
#include "genicam/SVGenSDKBinding.h"

#include <vector>

#if !defined(__x86_64__)
#error "SVLogTraceA's forwarding stub is written for x86-64"
#endif

using namespace zkr::genicam;

namespace {

// The stub's own return address is kept here during the outside call, so that the stack the
// outside function sees is the caller's, untouched. A stack, since the outside function may
// trace again through this export on the same thread, to any depth.
thread_local std::vector<void*> t_returnAddresses;

} // namespace

// Enters the binding and returns the outside function, or returns null with nothing entered when
// the entry point is not available.
extern "C" __attribute__((visibility("hidden"))) void* ZkrSvTraceEnter(void* returnAddress) noexcept
{
    if (!EnterCall())
        return nullptr;
    void* entry = EntryOfEnteredCall(SvEntry::SVLogTraceA);
    if (entry) {
        try {
            t_returnAddresses.push_back(returnAddress);
            return entry;
        } catch (...) {
            // No room to keep the return address: the call cannot be made.
        }
    }
    LeaveCall();
    return nullptr;
}

// Leaves the binding entered by the matching enter; returns the caller's return address.
extern "C" __attribute__((visibility("hidden"))) void* ZkrSvTraceLeave() noexcept
{
    void* const returnAddress = t_returnAddresses.back();
    t_returnAddresses.pop_back();
    LeaveCall();
    return returnAddress;
}

// Entry: the caller's arguments in rdi..r9, xmm0..7 (al counting the vector registers used) and
// on the stack above the return address. They are saved around the enter helper and restored;
// the return address is moved off the stack so that `call` rebuilds the caller's exact frame.
asm(R"(
    .pushsection .text
    .globl SVLogTraceA
    .type SVLogTraceA, @function
    .p2align 4
SVLogTraceA:
    .cfi_startproc
    endbr64
    subq $184, %rsp
    .cfi_adjust_cfa_offset 184
    movaps %xmm0, 0(%rsp)
    movaps %xmm1, 16(%rsp)
    movaps %xmm2, 32(%rsp)
    movaps %xmm3, 48(%rsp)
    movaps %xmm4, 64(%rsp)
    movaps %xmm5, 80(%rsp)
    movaps %xmm6, 96(%rsp)
    movaps %xmm7, 112(%rsp)
    movq %rdi, 128(%rsp)
    movq %rsi, 136(%rsp)
    movq %rdx, 144(%rsp)
    movq %rcx, 152(%rsp)
    movq %r8, 160(%rsp)
    movq %r9, 168(%rsp)
    movq %rax, 176(%rsp)
    movq 184(%rsp), %rdi
    call ZkrSvTraceEnter@PLT
    testq %rax, %rax
    .cfi_remember_state
    jz 1f
    movq %rax, %r11
    movaps 0(%rsp), %xmm0
    movaps 16(%rsp), %xmm1
    movaps 32(%rsp), %xmm2
    movaps 48(%rsp), %xmm3
    movaps 64(%rsp), %xmm4
    movaps 80(%rsp), %xmm5
    movaps 96(%rsp), %xmm6
    movaps 112(%rsp), %xmm7
    movq 128(%rsp), %rdi
    movq 136(%rsp), %rsi
    movq 144(%rsp), %rdx
    movq 152(%rsp), %rcx
    movq 160(%rsp), %r8
    movq 168(%rsp), %r9
    movq 176(%rsp), %rax
    addq $192, %rsp
    .cfi_adjust_cfa_offset -192
    .cfi_undefined rip
    call *%r11
    pushq %rax
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    call ZkrSvTraceLeave@PLT
    movq %rax, %r11
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq %rax
    .cfi_adjust_cfa_offset -8
    pushq %r11
    .cfi_adjust_cfa_offset 8
    .cfi_offset rip, -8
    ret
1:
    .cfi_restore_state
    addq $184, %rsp
    .cfi_adjust_cfa_offset -184
    movl $-1003, %eax
    ret
    .cfi_endproc
    .size SVLogTraceA, .-SVLogTraceA
    .popsection
)");
