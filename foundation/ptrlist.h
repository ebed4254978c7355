// PtrList: the singly linked list of item pointers with a cursor that run-time tables are kept in.
// With a non-zero ItemSize the list owns its items (AddNew allocates them, Clear releases them);
// FreeProc, when set, runs once per item in list order before the item is released.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

namespace crv {

struct PtrListNode {
  void* Item = nullptr;
  PtrListNode* Next = nullptr;
};

using PtrListFreeProc = void (*)(void*& item);

struct PtrList {
  PtrListNode* Current = nullptr;
  PtrListNode* First = nullptr;
  PtrListNode* Last = nullptr;
  uint16_t ItemSize = 0;
  PtrListFreeProc FreeProc = nullptr;

  PtrList() = default;
  PtrList(const PtrList&) = delete;
  PtrList& operator=(const PtrList&) = delete;
  PtrList(PtrList&& other) noexcept;
  PtrList& operator=(PtrList&& other) noexcept;
  ~PtrList();  // releases what Clear would
};

void PtrList_Init(uint16_t itemSize, PtrListFreeProc freeProc, PtrList& list);
void PtrList_Clear(PtrList& list);
void PtrList_Add(void* item, PtrList& list);
// Appends ItemSize fresh bytes (not cleared) and returns them; nil on a list of ItemSize 0.
void* PtrList_AddNew(PtrList& list);
void* PtrList_First(PtrList& list);
// The next item; nil at the end, where the cursor stays on the last node.
void* PtrList_Next(PtrList& list);
// Replaces the item pointer of the current node (the old item is not released).
void PtrList_SetCurrent(void* item, PtrList& list);
// Positions on the node holding Item (pointer identity) and returns the item after it.
void* PtrList_NextAfter(const void* item, PtrList& list);
uint16_t PtrList_Count(const PtrList& list);

// A typed list that owns objects of T (created by AddNew or handed over by Add, deleted by Clear).
template <typename T>
class OwnedPtrList {
 public:
  OwnedPtrList() { PtrList_Init(0, &DeleteItem, list_); }
  void Clear() { PtrList_Clear(list_); }
  void Add(T* item) { PtrList_Add(item, list_); }
  T* AddNew() {
    T* item = new T();
    PtrList_Add(item, list_);
    return item;
  }
  T* First() { return static_cast<T*>(PtrList_First(list_)); }
  T* Next() { return static_cast<T*>(PtrList_Next(list_)); }
  T* NextAfter(const T* item) { return static_cast<T*>(PtrList_NextAfter(item, list_)); }
  uint16_t Count() const { return PtrList_Count(list_); }
  PtrList& Raw() { return list_; }

 private:
  static void DeleteItem(void*& item) {
    delete static_cast<T*>(item);
    item = nullptr;
  }
  PtrList list_;
};

}  // namespace crv
