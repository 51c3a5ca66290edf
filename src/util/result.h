/*
 * Carries either a success value or an error out of a call, so that failures travel as return
 * values. A failing function returns unexpected(...), a thin wrapper that converts into the error
 * side of whatever Result the function declares, while a plain value converts into the success
 * side. The caller tests has_value() or the bool conversion before reading a side. The void form
 * stores just an optional error, and an empty one means success.
 */
#pragma once
// Result<T, E>: a value or an error, in the manner of std::expected (which g++ 12 lacks).
//
//   Result<int> parse(std::string_view s) {
//       if (s.empty()) return unexpected("empty");   // error
//       return 42;                                    // value
//   }
//   Status save() { ...; return ok(); }               // Result<void, std::string>
//
// Accessing value() of an error (or error() of a value) is a programming error and aborts.
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolvane {

template <class E>
struct Unexpected {
    E error;
};

// std::decay_t strips references and const, so the wrapper owns its error: an lvalue is copied in,
// an rvalue moved.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}
// Preferred over the template for string literals, which would otherwise decay to a bare const
// char* inside the wrapper.
inline Unexpected<std::string> unexpected(const char* error) { return Unexpected<std::string>{std::string(error)}; }

namespace detail {
[[noreturn]] inline void bad_result_access() { std::abort(); }
}  // namespace detail

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // Sides are chosen by index, not by type, so T and E may be the same type, as in
    // Result<std::string>.
    Result() requires std::is_default_constructible_v<T> : m_data(std::in_place_index<0>) {}
    Result(const T& value) : m_data(std::in_place_index<0>, value) {}
    Result(T&& value) : m_data(std::in_place_index<0>, std::move(value)) {}
    // Takes whatever T can be built from, such as a literal for a std::string. The exclusions
    // leave T and Result to the other constructors and keep this template from storing an E as a
    // success.
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result> && !std::is_same_v<std::decay_t<U>, E>) Result(U&& value)
        : m_data(std::in_place_index<0>, std::forward<U>(value)) {}
    // G may differ from E as long as E can be built from it.
    template <class G>
    requires std::is_constructible_v<E, G&&> Result(Unexpected<G>&& error)
        : m_data(std::in_place_index<1>, std::move(error.error)) {}
    template <class G>
    requires std::is_constructible_v<E, const G&> Result(const Unexpected<G>& error)
        : m_data(std::in_place_index<1>, error.error) {}

    bool has_value() const noexcept { return m_data.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        check_value();
        return *std::get_if<0>(&m_data);
    }
    const T& value() const& {
        check_value();
        return *std::get_if<0>(&m_data);
    }
    // Lets a temporary or moved Result give up its value without a copy; the reference still
    // points into the Result.
    T&& value() && {
        check_value();
        return std::move(*std::get_if<0>(&m_data));
    }

    E& error() & {
        check_error();
        return *std::get_if<1>(&m_data);
    }
    const E& error() const& {
        check_error();
        return *std::get_if<1>(&m_data);
    }
    E&& error() && {
        check_error();
        return std::move(*std::get_if<1>(&m_data));
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    // *this is an lvalue even here, so the std::move is needed to reach the && overload of
    // value().
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Never aborts. The value is copied out, and the fallback argument is evaluated by the caller
    // even when it is not used.
    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? *std::get_if<0>(&m_data) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    // A variant left valueless by a throwing assignment has neither index, so both checks abort on
    // it.
    void check_value() const {
        if (m_data.index() != 0) detail::bad_result_access();
    }
    void check_error() const {
        if (m_data.index() != 1) detail::bad_result_access();
    }
    std::variant<T, E> m_data;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // Leaves m_error empty, which is the success that ok() returns.
    Result() = default;
    template <class G>
    requires std::is_constructible_v<E, G&&> Result(Unexpected<G>&& error) : m_error(std::move(error.error)) {}
    template <class G>
    requires std::is_constructible_v<E, const G&> Result(const Unexpected<G>& error) : m_error(error.error) {}

    bool has_value() const noexcept { return !m_error.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {
        if (m_error) detail::bad_result_access();
    }
    E& error() & {
        check_error();
        return *m_error;
    }
    const E& error() const& {
        check_error();
        return *m_error;
    }
    E&& error() && {
        check_error();
        return std::move(*m_error);
    }

private:
    void check_error() const {
        if (!m_error) detail::bad_result_access();
    }
    std::optional<E> m_error;
};

// Success of an operation that gives no value.
using Status = Result<void, std::string>;
inline Status ok() { return {}; }

}  // namespace tolvane
