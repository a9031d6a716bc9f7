#pragma once
// Slot containers that hand out stable integer indices: a value keeps its
// index while it is stored, and freed slots are reused, lowest first. The
// physics store keeps its sectors, slices, objects and moving bodies in them.
//
// Threads: none of its own; the owner serialises access.

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zk {

template <typename Value>
struct HandleObjectContainerItem {
    bool used = false;
    Value value{};
};

// Slot must have a `used` flag. The hint is the lowest index that may be
// free; every index below it is used.
template <typename Slot, typename Index>
class BaseHandleObjectContainer {
public:
    // Fills the lowest free slot at or above the hint (or a new one at the
    // end) and returns its index.
    Index add(Slot slot)
    {
        slot.used = true;
        std::size_t index = firstFree_;
        while (index < slots_.size() && slots_[index].used)
            ++index;
        if (index == slots_.size()) {
            if (slots_.size() >= std::size_t(std::numeric_limits<Index>::max()))
                throw std::length_error("handle container full");
            slots_.push_back(std::move(slot));
        } else {
            slots_[index] = std::move(slot);
        }
        ++usedCount_;
        firstFree_ = Index(index + 1);
        return Index(index);
    }

    // Clears a used slot; an unused or unknown index does nothing.
    void free(Index index)
    {
        if (!isUsed(index))
            return;
        slots_[index] = Slot{};
        --usedCount_;
        if (index < firstFree_)
            firstFree_ = index;
    }

    bool isUsed(Index index) const { return std::size_t(index) < slots_.size() && slots_[index].used; }
    // Number of slots, used or not (valid indices are below it).
    std::size_t slotCount() const { return slots_.size(); }
    Index usedCount() const { return usedCount_; }
    Index firstFreeHint() const { return firstFree_; }
    Slot& slot(Index index) { return slots_[index]; }
    const Slot& slot(Index index) const { return slots_[index]; }

    auto begin() { return slots_.begin(); }
    auto end() { return slots_.end(); }
    auto begin() const { return slots_.begin(); }
    auto end() const { return slots_.end(); }

private:
    std::vector<Slot> slots_;
    Index usedCount_ = 0;
    Index firstFree_ = 0;
};

template <typename Value, typename Index = unsigned int>
class HandleObjectContainer : public BaseHandleObjectContainer<HandleObjectContainerItem<Value>, Index> {
    using Base = BaseHandleObjectContainer<HandleObjectContainerItem<Value>, Index>;

public:
    using Base::add;
    Index add(Value value) { return Base::add(HandleObjectContainerItem<Value>{true, std::move(value)}); }

    // The value of a used slot, or null.
    Value* find(Index index) { return this->isUsed(index) ? &this->slot(index).value : nullptr; }
    const Value* find(Index index) const { return this->isUsed(index) ? &this->slot(index).value : nullptr; }
    Value& operator[](Index index) { return this->slot(index).value; }
    const Value& operator[](Index index) const { return this->slot(index).value; }
};

} // namespace zk
