#pragma once

// The working shared by the named registries: slots 0 to count - 1 hold the
// resources, the name map gives each name's slot, and deleting moves the later
// resources down so the filled slots stay contiguous.
#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "renderer/resource_manager.h"

namespace renderer::detail {

template <typename Resource>
using Slots = std::array<std::shared_ptr<Resource>, kMaxRegistrySlots>;
using NameMap = std::unordered_map<std::string, uint32_t>;

// Keeps resource under name, replacing what the name held; a new name takes the
// next free slot. A full table throws std::length_error and changes nothing.
template <typename Resource>
void Store(char const* owner, Slots<Resource>& slots, uint32_t& count, NameMap& names, std::string const& name,
           std::shared_ptr<Resource> resource) {
    if (auto found = names.find(name); found != names.end()) {
        slots[found->second] = std::move(resource);
        return;
    }
    if (count == kMaxRegistrySlots) {
        throw std::length_error(
            fmt::format("{}: all {} slots are taken, cannot add \"{}\"", owner, kMaxRegistrySlots, name));
    }
    names.emplace(name, count);
    slots[count] = std::move(resource);
    ++count;
}

// An empty pointer when nothing is kept under name.
template <typename Resource>
std::shared_ptr<Resource> Find(Slots<Resource> const& slots, NameMap const& names, std::string const& name) {
    auto found = names.find(name);
    return found == names.end() ? nullptr : slots[found->second];
}

// A missing name changes nothing.
template <typename Resource>
void Remove(Slots<Resource>& slots, uint32_t& count, NameMap& names, std::string const& name) {
    auto found = names.find(name);
    if (found == names.end()) return;
    uint32_t const removed = found->second;
    names.erase(found);
    for (uint32_t index = removed; index + 1 < count; ++index) slots[index] = std::move(slots[index + 1]);
    slots[--count].reset();
    for (auto& entry : names) {
        if (entry.second > removed) --entry.second;
    }
}

// Throws std::out_of_range at or past the count, which also ends iteration.
template <typename Resource>
std::shared_ptr<Resource> At(char const* owner, Slots<Resource> const& slots, uint32_t count, unsigned int index) {
    if (index >= count) {
        throw std::out_of_range(fmt::format("{}: index {} is out of range ({} held)", owner, index, count));
    }
    return slots[index];
}

// "<Owner\n  count: N\n  0: \"name\"\n ...>", the names in slot order.
inline std::string Describe(char const* owner, NameMap const& names, uint32_t count) {
    std::vector<std::string const*> by_slot(count);
    for (auto const& [name, index] : names) by_slot[index] = &name;
    std::string text = fmt::format("<{}\n  count: {}\n", owner, count);
    for (uint32_t index = 0; index < count; ++index) text += fmt::format("  {}: \"{}\"\n", index, *by_slot[index]);
    return text + ">";
}

}  // namespace renderer::detail
