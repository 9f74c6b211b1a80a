/** @file  The tests' own reading of the generated forms packages, sharing no code with formgen:
           ParseIfr's opcodes become the form set's header, stores, forms and statements, each
           statement with the condition scopes around it; an evaluator of EQ_ID_VAL, AND, OR, NOT,
           TRUE and FALSE over given store bytes says whether a statement is shown, grayed or
           disabled, as a browser would. **/
#pragma once
#include <Uefi.h>
#include <UefiHii.h>
#include <HostHii.h>

#include <map>
#include <string>
#include <vector>

using QzHost::IfrOpcode;
using QzHost::ParseIfr;

struct ORACLE_STORE {
  UINT16       Id = 0;
  EFI_GUID     Guid{};
  UINT16       Size = 0;
  std::string  Name;
};

struct ORACLE_CONDITION {
  UINT8                   OpCode = 0;   // SUPPRESS_IF, GRAY_OUT_IF or DISABLE_IF
  std::vector<IfrOpcode>  Expression;   // in IFR (postfix) order
};

struct ORACLE_STATEMENT {
  UINT8                   OpCode = 0;
  EFI_FORM_ID             Form = 0;
  EFI_STRING_ID           Prompt = 0, Help = 0, TextTwo = 0;
  EFI_QUESTION_ID         Qid = 0;
  UINT16                  VarStoreId = 0, Offset = 0;
  UINT8                   QuestionFlags = 0, Flags = 0;
  UINT8                   Width = 0;            // bytes of the question's value; 0 for none
  EFI_FORM_ID             TargetForm = 0;       // refs
  UINT16                  Label = 0;            // GUID label opcodes
  bool                    IsLabel = false;
  std::vector<size_t>     Conditions;           // indexes into ORACLE_FORM_SET::Conditions, outer first
  std::vector<IfrOpcode>  Children;             // options and defaults inside the question's scope
};

struct ORACLE_FORM_SET {
  EFI_GUID                        Guid{};
  EFI_STRING_ID                   Title = 0;
  std::vector<EFI_GUID>           ClassGuids;
  int                             Class = -1, SubClass = -1;
  std::vector<UINT16>             DefaultStores;
  std::vector<ORACLE_STORE>       Stores;
  std::vector<std::pair<EFI_FORM_ID, EFI_STRING_ID>>  Forms;
  std::vector<ORACLE_CONDITION>   Conditions;
  std::vector<ORACLE_STATEMENT>   Statements;
  bool                            HeaderFirst = false;   // FORM_SET opened the package, all else inside it

  const ORACLE_STORE     *StoreById (UINT16 Id) const;
  const ORACLE_STORE     *StoreByName (const std::string &Name) const;
  const ORACLE_STATEMENT *Question (EFI_QUESTION_ID Qid) const;
};

// Reads a package in HiiAddPackages form (UINT32 length, then the forms package). Throws
// std::runtime_error on what it cannot read (an opcode it does not know in an expression, a
// question outside a form, unbalanced scopes).
ORACLE_FORM_SET ReadFormSet (const UINT8 *Array);

// Store bytes by var-store name; stores not given read as zeros.
using ORACLE_BYTES = std::map<std::string, std::vector<UINT8>>;

struct ORACLE_STATE { bool Shown = true, Grayed = false, Disabled = false; };

// Throws std::runtime_error when an EQ_ID_VAL names no question with storage.
ORACLE_STATE Evaluate (const ORACLE_FORM_SET &Set, const ORACLE_STATEMENT &S, const ORACLE_BYTES &Bytes);
