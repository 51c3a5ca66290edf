#pragma once
// Random-access iterators that walk the positions 0..n of a list: the moves and comparisons live
// here once, and an iterator adds only how it reads the element at its position.
#include <compare>
#include <cstddef>
#include <iterator>
#include <type_traits>

namespace tolvane {

// Base of an iterator `It` over positions. `It` reads the element at position(); it may declare
// its own `moved(n)`, called after every move of n places, to keep a cache in step.
template <class It>
class PositionIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using difference_type = std::ptrdiff_t;

    std::size_t position() const { return m_position; }

    It& operator+=(difference_type n) {
        m_position += static_cast<std::size_t>(n);
        self().moved(n);
        return self();
    }
    It& operator-=(difference_type n) { return *this += -n; }
    It& operator++() { return *this += 1; }
    It& operator--() { return *this += -1; }
    It operator++(int) {
        It old = self();
        ++*this;
        return old;
    }
    It operator--(int) {
        It old = self();
        --*this;
        return old;
    }
    friend It operator+(It it, difference_type n) { return it += n; }
    friend It operator+(difference_type n, It it) { return it += n; }
    friend It operator-(It it, difference_type n) { return it -= n; }
    friend difference_type operator-(const It& a, const It& b) {
        return static_cast<difference_type>(a.position()) - static_cast<difference_type>(b.position());
    }
    friend bool operator==(const It& a, const It& b) { return a.position() == b.position(); }
    friend auto operator<=>(const It& a, const It& b) { return a.position() <=> b.position(); }

protected:
    PositionIterator() = default;
    explicit PositionIterator(std::size_t position) : m_position(position) {}
    void moved(difference_type) {}

private:
    It& self() { return static_cast<It&>(*this); }

    std::size_t m_position = 0;
};

// An iterator over a list read by `list[position]`, which gives a `Ref` (a value or a view).
template <class List, class Ref>
class IndexIterator : public PositionIterator<IndexIterator<List, Ref>> {
public:
    using value_type = std::remove_cvref_t<Ref>;
    using pointer = void;
    using reference = Ref;
    using typename PositionIterator<IndexIterator>::difference_type;

    IndexIterator() = default;
    IndexIterator(const List* list, std::size_t position) : PositionIterator<IndexIterator>(position), m_list(list) {}
    Ref operator*() const { return (*m_list)[this->position()]; }
    Ref operator[](difference_type n) const { return (*m_list)[this->position() + static_cast<std::size_t>(n)]; }

private:
    const List* m_list = nullptr;
};

}  // namespace tolvane
