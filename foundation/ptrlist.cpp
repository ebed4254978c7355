/*
 * Implements the list as a chain of heap nodes with a tail pointer for appending and one cursor
 * kept inside the list. First and NextAfter position the cursor, Next advances it and SetCurrent
 * writes through it, so two walks over the same list disturb each other. Clear does all releasing,
 * and the destructor and move assignment go through it.
 */
#include "foundation/ptrlist.h"

#include <cstdlib>
#include <utility>

namespace crv {

// The nodes change hands without copying. The source ends up empty but keeps its ItemSize and
// FreeProc, so it can be filled again.
PtrList::PtrList(PtrList&& other) noexcept
    : Current(other.Current), First(other.First), Last(other.Last), ItemSize(other.ItemSize),
      FreeProc(other.FreeProc) {
  other.Current = other.First = other.Last = nullptr;
}

// The old items must go before ItemSize and FreeProc are overwritten, since Clear uses those to
// release them. Without the self check, Clear would empty the list being assigned.
PtrList& PtrList::operator=(PtrList&& other) noexcept {
  if (this != &other) {
    PtrList_Clear(*this);
    Current = std::exchange(other.Current, nullptr);
    First = std::exchange(other.First, nullptr);
    Last = std::exchange(other.Last, nullptr);
    ItemSize = other.ItemSize;
    FreeProc = other.FreeProc;
  }
  return *this;
}

PtrList::~PtrList() { PtrList_Clear(*this); }

// Drops the pointers without releasing anything, so a list that holds nodes needs PtrList_Clear
// first.
void PtrList_Init(uint16_t itemSize, PtrListFreeProc freeProc, PtrList& list) {
  list.Current = list.First = list.Last = nullptr;
  list.ItemSize = itemSize;
  list.FreeProc = freeProc;
}

// FreeProc receives the pointer by reference and may set it to null, which std::free accepts. The
// successor is read before the node is deleted.
void PtrList_Clear(PtrList& list) {
  PtrListNode* node = list.First;
  while (node != nullptr) {
    PtrListNode* next = node->Next;
    if (list.FreeProc != nullptr) list.FreeProc(node->Item);
    if (list.ItemSize != 0) std::free(node->Item);
    delete node;
    node = next;
  }
  list.Current = list.First = list.Last = nullptr;
}

// The cursor does not move. On a list with a non-zero ItemSize the item must come from malloc,
// because Clear passes it to std::free.
void PtrList_Add(void* item, PtrList& list) {
  auto* node = new PtrListNode{item, nullptr};
  if (list.Last == nullptr) list.First = node;
  else list.Last->Next = node;
  list.Last = node;
}

void* PtrList_AddNew(PtrList& list) {
  // A list of ItemSize 0 owns nothing, so it has nothing to allocate.
  if (list.ItemSize == 0) return nullptr;
  // Raw memory: no constructor runs, so the caller must fill it before reading it.
  void* item = std::malloc(list.ItemSize);
  if (item == nullptr) throw std::bad_alloc();
  PtrList_Add(item, list);
  return item;
}

void* PtrList_First(PtrList& list) {
  list.Current = list.First;
  return list.Current != nullptr ? list.Current->Item : nullptr;
}

void* PtrList_Next(PtrList& list) {
  if (list.Current == nullptr || list.Current->Next == nullptr) return nullptr;
  list.Current = list.Current->Next;
  return list.Current->Item;
}

void PtrList_SetCurrent(void* item, PtrList& list) {
  if (list.Current != nullptr) list.Current->Item = item;
}

// Unlike Next at the end of the list, a failed search leaves the cursor null, so a following Next
// returns null and SetCurrent does nothing.
void* PtrList_NextAfter(const void* item, PtrList& list) {
  list.Current = list.First;
  while (list.Current != nullptr && list.Current->Item != item) list.Current = list.Current->Next;
  if (list.Current == nullptr) return nullptr;
  return PtrList_Next(list);
}

// Walks the whole chain on every call. The result is 16 bits wide and wraps to 0 at 65536 nodes.
uint16_t PtrList_Count(const PtrList& list) {
  uint16_t n = 0;
  for (const PtrListNode* node = list.First; node != nullptr; node = node->Next) ++n;
  return n;
}

}  // namespace crv
