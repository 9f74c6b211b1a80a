/** @file  Intrusive doubly linked lists with a sentinel head. **/
#include "LinkedList.h"
#include "DebugLog.h"

// Links nodes into a ring that runs through the head, so inserting and removing need no special
// case at either end. An empty head points to itself, and InitializeListHead must set that up
// before the other calls follow its links. A walk starts with GetFirstNode and steps with
// GetNextNode until IsNull reports that it is back at the head. The nodes stay the caller's;
// nothing is allocated or freed.
LIST_ENTRY *
InitializeListHead (
  IN OUT LIST_ENTRY  *ListHead
  )
{
  ASSERT (ListHead != NULL);
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink    = ListHead;
  return ListHead;
}

LIST_ENTRY *
InsertHeadList (
  IN OUT LIST_ENTRY  *ListHead,
  IN OUT LIST_ENTRY  *Entry
  )
{
  ASSERT ((ListHead != NULL) && (Entry != NULL) && (ListHead != Entry));
  Entry->ForwardLink             = ListHead->ForwardLink;
  Entry->BackLink                = ListHead;
  // Reached through Entry because its ForwardLink already holds the old first node. On an empty
  // list that is the head itself, so this sets the head's BackLink.
  Entry->ForwardLink->BackLink   = Entry;
  ListHead->ForwardLink          = Entry;
  return ListHead;
}

LIST_ENTRY *
InsertTailList (
  IN OUT LIST_ENTRY  *ListHead,
  IN OUT LIST_ENTRY  *Entry
  )
{
  ASSERT ((ListHead != NULL) && (Entry != NULL) && (ListHead != Entry));
  Entry->ForwardLink           = ListHead;
  Entry->BackLink              = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink           = Entry;
  return ListHead;
}

LIST_ENTRY *
RemoveEntryList (
  IN CONST LIST_ENTRY  *Entry
  )
{
  ASSERT (Entry != NULL);
  // Removing the head of an empty list would leave it pointing at nothing valid.
  ASSERT (Entry->ForwardLink != Entry);
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  // Entry keeps its old links, so its successor can still be read here. The result is the head
  // when Entry was last.
  return Entry->ForwardLink;
}

BOOLEAN
IsListEmpty (
  IN CONST LIST_ENTRY  *ListHead
  )
{
  ASSERT (ListHead != NULL);
  return (BOOLEAN)(ListHead->ForwardLink == ListHead);
}

LIST_ENTRY *
GetFirstNode (
  IN CONST LIST_ENTRY  *List
  )
{
  ASSERT (List != NULL);
  return List->ForwardLink;
}

LIST_ENTRY *
GetNextNode (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  ASSERT ((List != NULL) && (Node != NULL));
  return Node->ForwardLink;
}

BOOLEAN
IsNull (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  return (BOOLEAN)(Node == List);
}

BOOLEAN
IsNodeAtEnd (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  return (BOOLEAN)(!IsNull (List, Node) && (List->BackLink == Node));
}
