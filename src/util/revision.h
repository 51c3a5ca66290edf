#pragma once
// A number that caches of derived views key on in place of an object's address, which a new
// object may reuse once the old one is freed.
#include <cstdint>

namespace tolvane {

// Every new Revision and every bump takes a number no other revision of the process had; a copy
// or a move keeps its original's until either changes. Not part of the value of the object that
// holds it: never saved, and equal to any other Revision.
struct Revision {
    std::uint64_t value = next();

    void bump() { value = next(); }
    friend bool operator==(const Revision&, const Revision&) { return true; }

    // Thread-safe; never 0.
    static std::uint64_t next();
};

}  // namespace tolvane
