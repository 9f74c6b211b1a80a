/** @file  Intrusive doubly linked lists with a sentinel head. An empty list's head points at
           itself; BASE_CR turns an entry back into its record. **/
#pragma once
#include <UefiBaseType.h>

typedef struct LIST_ENTRY LIST_ENTRY;
struct LIST_ENTRY {
  LIST_ENTRY  *ForwardLink;
  LIST_ENTRY  *BackLink;
};

// Constant initialiser for a module-global head: STATIC LIST_ENTRY mList = INITIALIZE_LIST_HEAD_VARIABLE (mList);
#define INITIALIZE_LIST_HEAD_VARIABLE(ListHead)  { &(ListHead), &(ListHead) }

LIST_ENTRY  *InitializeListHead (IN OUT LIST_ENTRY *ListHead);                         // returns ListHead
LIST_ENTRY  *InsertHeadList (IN OUT LIST_ENTRY *ListHead, IN OUT LIST_ENTRY *Entry);    // returns ListHead
LIST_ENTRY  *InsertTailList (IN OUT LIST_ENTRY *ListHead, IN OUT LIST_ENTRY *Entry);    // returns ListHead
LIST_ENTRY  *RemoveEntryList (IN CONST LIST_ENTRY *Entry);                              // returns the entry after it
BOOLEAN     IsListEmpty (IN CONST LIST_ENTRY *ListHead);
LIST_ENTRY  *GetFirstNode (IN CONST LIST_ENTRY *List);                   // the head itself when empty
LIST_ENTRY  *GetNextNode (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
BOOLEAN     IsNull (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);       // Node is the head: walk done
BOOLEAN     IsNodeAtEnd (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);  // Node is the last entry
