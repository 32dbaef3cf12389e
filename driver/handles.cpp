#include "driver/handles.h"

#include <array>
#include <cstdint>

namespace driver {

using d2xx::FT_HANDLE;
namespace {

constexpr std::size_t Slots = 64;

struct Slot {
  bool used = false;
  std::uint32_t generation = 0;
  std::shared_ptr<OpenDevice> device;
};

std::array<Slot, Slots> table;

// Low byte: slot number plus one, so no handle is null; above it the
// generation, so a closed handle stays dead after its slot is reused.
std::uintptr_t Encode(std::size_t index, std::uint32_t generation) {
  return static_cast<std::uintptr_t>(generation & 0xFFFFFFu) << 8 | (index + 1);
}

Slot* SlotOf(FT_HANDLE handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  const std::size_t number = value & 0xFF;
  if (number == 0 || number > Slots) return nullptr;
  Slot& slot = table[number - 1];
  if (!slot.used || Encode(number - 1, slot.generation) != value) return nullptr;
  return &slot;
}

}  // namespace

FT_HANDLE AddDevice(std::shared_ptr<OpenDevice> device) {
  for (std::size_t i = 0; i < Slots; ++i) {
    Slot& slot = table[i];
    if (slot.used) continue;
    slot.used = true;
    ++slot.generation;
    slot.device = std::move(device);
    // A number, never an address: nothing is ever read through it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<FT_HANDLE>(Encode(i, slot.generation));
  }
  return nullptr;
}

std::shared_ptr<OpenDevice> FindDevice(FT_HANDLE handle) {
  Slot* slot = SlotOf(handle);
  return slot != nullptr ? slot->device : nullptr;
}

void RemoveDevice(FT_HANDLE handle) {
  if (Slot* slot = SlotOf(handle)) {
    slot->used = false;
    slot->device.reset();
  }
}

bool IsOpenHere(const std::string& node) {
  for (const Slot& slot : table) {
    if (slot.used && slot.device->node == node) return true;
  }
  return false;
}

}  // namespace driver
