/** @file  Doubly linked lists: order of head and tail insertion, removal, and the walk
           predicates. **/
#include <LinkedList.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Link deliberately does not come first: getting from a node back to its record then needs a
// non-zero offset, which a plain cast would miss.
typedef struct {
  UINT32      Value;
  LIST_ENTRY  Link;
} RECORD;

std::vector<UINT32> Walk (LIST_ENTRY *Head)
{
  std::vector<UINT32>  Values;
  // The list is circular, so the walk ends on coming back to Head. An empty list yields Head at
  // once and gives an empty vector.
  for (LIST_ENTRY *Node = GetFirstNode (Head); !IsNull (Head, Node); Node = GetNextNode (Head, Node)) {
    Values.push_back (BASE_CR (Node, RECORD, Link)->Value);
  }
  return Values;
}

// The initialiser uses the variable's own address, so the head is usable without a call to
// InitializeListHead.
LIST_ENTRY  mStaticHead = INITIALIZE_LIST_HEAD_VARIABLE (mStaticHead);

TEST (LinkedList, ConstantInitialisedHeadIsEmpty)
{
  EXPECT_TRUE (IsListEmpty (&mStaticHead));
  EXPECT_TRUE (IsNull (&mStaticHead, GetFirstNode (&mStaticHead)));
}

TEST (LinkedList, InsertRemoveAndWalk)
{
  LIST_ENTRY  Head;
  RECORD      Records[4] = { { 1, {} }, { 2, {} }, { 3, {} }, { 4, {} } };

  EXPECT_EQ (InitializeListHead (&Head), &Head);
  EXPECT_TRUE (IsListEmpty (&Head));
  EXPECT_EQ (InsertTailList (&Head, &Records[1].Link), &Head);
  InsertTailList (&Head, &Records[2].Link);
  // Record 1 goes in after 2 and 3 but must come out first.
  EXPECT_EQ (InsertHeadList (&Head, &Records[0].Link), &Head);
  InsertTailList (&Head, &Records[3].Link);
  EXPECT_FALSE (IsListEmpty (&Head));
  EXPECT_EQ (Walk (&Head), (std::vector<UINT32>{ 1, 2, 3, 4 }));
  EXPECT_TRUE (IsNodeAtEnd (&Head, &Records[3].Link));
  EXPECT_FALSE (IsNodeAtEnd (&Head, &Records[2].Link));
  EXPECT_FALSE (IsNodeAtEnd (&Head, &Head));

  // Removal returns the node that followed; for the last record that is the head itself.
  EXPECT_EQ (RemoveEntryList (&Records[1].Link), &Records[2].Link);
  EXPECT_EQ (Walk (&Head), (std::vector<UINT32>{ 1, 3, 4 }));
  EXPECT_EQ (RemoveEntryList (&Records[3].Link), &Head);
  EXPECT_TRUE (IsNodeAtEnd (&Head, &Records[2].Link));
  RemoveEntryList (&Records[0].Link);
  RemoveEntryList (&Records[2].Link);
  EXPECT_TRUE (IsListEmpty (&Head));
  EXPECT_EQ (Head.ForwardLink, &Head);
  EXPECT_EQ (Head.BackLink, &Head);
}

}  // namespace
