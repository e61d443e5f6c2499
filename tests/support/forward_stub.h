/* Checks of routines that only hand their arguments on to one system call. A stand-in shaped
   like the routine takes the call's place in the module's seam and records its own name and
   the arguments it got; the routine is called with a value of its own in every position. A
   routine that reaches another call, drops or swaps an argument, or does not hand the call's
   answer back then shows. */
#ifndef TESTS_SUPPORT_FORWARD_STUB_H
#define TESTS_SUPPORT_FORWARD_STUB_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cmn_syscall.h"

namespace forward {

struct Call {
    std::string entry;
    std::vector<uintptr_t> arguments;
};

inline std::vector<Call> &calls()
{
    static std::vector<Call> c;
    return c;
}

/* The argument in one position, unlike those of the other positions. */
template <class T>
T argumentAt(size_t position)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>((uintptr_t)0x10000 * (position + 1));
    else
        return (T)(0x100 + position);
}

template <class T>
uintptr_t word(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(value);
    else
        return (uintptr_t)value;
}

/* What every stand-in answers: no wrapper's own failure value (0, -1, null, all bits set). */
template <class R>
R answer()
{
    if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>((uintptr_t)0x5a5a0);
    else
        return (R)0x5a5;
}

inline std::string entriesReached()
{
    std::string text = calls().empty() ? "nothing" : "";
    for (const Call &c : calls())
        text += c.entry + " ";
    return text;
}

inline std::string hexWords(const std::vector<uintptr_t> &words)
{
    std::string text;
    for (uintptr_t w : words) {
        char one[24];
        snprintf(one, sizeof one, "%llx ", (unsigned long long)w);
        text += one;
    }
    return text;
}

template <auto Routine, class F = decltype(Routine)>
struct Stub;

template <auto Routine, class R, class... A>
struct Stub<Routine, R (*)(A...)> {
    static std::string &name()
    {
        static std::string n;
        return n;
    }

    /* Takes the system call's place: the routine's own signature is the call's. */
    static R entry(A... arguments)
    {
        calls().push_back({name(), {word(arguments)...}});
        if constexpr (!std::is_void_v<R>)
            return answer<R>();
    }

    static ::testing::AssertionResult check() { return run(std::index_sequence_for<A...>{}); }

    template <size_t... I>
    static ::testing::AssertionResult run(std::index_sequence<I...>)
    {
        calls().clear();
        const std::vector<uintptr_t> given{word(argumentAt<A>(I))...};
        bool answered = true;
        if constexpr (std::is_void_v<R>)
            Routine(argumentAt<A>(I)...);
        else
            answered = Routine(argumentAt<A>(I)...) == answer<R>();
        if (calls().size() != 1 || calls()[0].entry != name())
            return ::testing::AssertionFailure() << name() << ": reached " << entriesReached();
        if (calls()[0].arguments != given)
            return ::testing::AssertionFailure() << name() << ": arguments " << hexWords(given)
                                                 << "arrived as " << hexWords(calls()[0].arguments);
        if (!answered)
            return ::testing::AssertionFailure() << name() << ": the answer was not handed back";
        return ::testing::AssertionSuccess();
    }
};

/* One row of a wrapper table: the system call's name in the seam, the stand-in to put there
   and the check of the wrapper that should reach it. */
struct Row {
    const char *entry;
    CmnSysCallFn stub;
    ::testing::AssertionResult (*check)();
};

template <auto Routine>
Row row(const char *entry)
{
    Stub<Routine>::name() = entry;
    return {entry, (CmnSysCallFn)&Stub<Routine>::entry, &Stub<Routine>::check};
}

} /* namespace forward */

#endif
