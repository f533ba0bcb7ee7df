// "x offers Y": dynamic_cast<Y*>(x), remembered per thread for each class it has been asked of.
// A class's layout is fixed, so where its Y lies (or that it has none) is the same for every
// object of it; a cross cast in a deep hierarchy costs a walk of the whole of it, this a lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <vector>

template <class Y, class X> Y* Offers(X* x) {
    if (!x)
        return nullptr;
    constexpr ptrdiff_t kNone = PTRDIFF_MIN;
    constexpr size_t kMaxKnown = 32; // classes remembered per question; past them, asked anew
    struct Known {
        const std::type_info* type;
        ptrdiff_t from; // where x lies in its whole object (a class may hold X more than once)
        ptrdiff_t at;   // where Y lies in it, or kNone
    };
    thread_local std::vector<Known> known;
    const char* whole = static_cast<const char*>(dynamic_cast<const void*>(x));
    const std::type_info* type = &typeid(*x);
    const ptrdiff_t from = reinterpret_cast<const char*>(x) - whole;
    for (const Known& k : known)
        if (k.type == type && k.from == from)
            return k.at == kNone ? nullptr : static_cast<Y*>(static_cast<void*>(const_cast<char*>(whole) + k.at));
    Y* y = dynamic_cast<Y*>(x);
    if (known.size() < kMaxKnown)
        known.push_back({type, from, y ? reinterpret_cast<const char*>(y) - whole : kNone});
    return y;
}
