// A value or an error: the return type of every operation that can fail.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmor_core {

// Marks a value as an error, so that a Result whose T and E are the same type, such as
// std::string, can still tell which side it is given.
template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
    return {std::forward<E>(e)};
}
// A string literal picks this overload over the template, which would keep only a const char*
// instead of an owned copy of the text.
inline Failure<std::string> fail(const char* text) { return {std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Converts anything T can be built from; T and Result themselves are excluded so that they go
    // to their own constructors.
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
    // The explicit conversion to E lets an error struct with an explicit operator std::string be
    // returned where the error type is std::string.
    template <class F>
        requires std::is_constructible_v<E, F&&>
    Result(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Calling this on a failed result throws std::bad_variant_access, so test ok() first.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

    // Pass the error on as a failure of another result type.
    Failure<E> failure() const& { return {error()}; }
    Failure<E> failure() && { return {std::move(*this).error()}; }

private:
    std::variant<T, E> v_;
};

// With no value to hold, an empty err_ means success, and a default-constructed result is
// therefore a success.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class F>
        requires std::is_constructible_v<E, F&&>
    Result(Failure<F> f) : err_(E(std::move(f.error))) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const {}

    // Requires !ok(): dereferencing an empty optional is undefined and does not throw as std::get
    // does.
    E& error() & { return *err_; }
    const E& error() const& { return *err_; }
    E&& error() && { return std::move(*err_); }
    Failure<E> failure() const& { return {*err_}; }
    Failure<E> failure() && { return {std::move(*err_)}; }

private:
    std::optional<E> err_;
};

using Status = Result<void, std::string>;

}  // namespace velmor_core

// Return early with the error of a failed result: VELMOR_TRY(x, expr) declares x.
#define VELMOR_CONCAT_(a, b) a##b
#define VELMOR_CONCAT(a, b) VELMOR_CONCAT_(a, b)
// Expands to several statements, so it needs a braced scope and cannot be the lone body of an if.
// It evaluates expr once and does not suit Result<void>, whose value() yields nothing to declare.
#define VELMOR_TRY(var, expr)                                   \
    auto VELMOR_CONCAT(velmor_r_, __LINE__) = (expr);           \
    if (!VELMOR_CONCAT(velmor_r_, __LINE__).ok())               \
        return std::move(VELMOR_CONCAT(velmor_r_, __LINE__)).failure(); \
    auto var = std::move(VELMOR_CONCAT(velmor_r_, __LINE__)).value()
// Drops any value, so it also fits Result<void>; the do-while makes it a single statement.
#define VELMOR_CHECK(expr)                                      \
    do {                                                        \
        auto velmor_c_ = (expr);                                \
        if (!velmor_c_.ok()) return std::move(velmor_c_).failure(); \
    } while (0)
