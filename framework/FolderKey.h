// A name for what a folder is, whatever its spelling, for objects that stand for it.
#pragma once
#include "CString.h"

class CFolder;

// The identity of the folder, or of its nearest existing parent when it does not exist yet, as
// text (its volume and its file number in hexadecimal): the same through links, junctions,
// 8.3 names, subst and mapped drives. Empty when no folder on the way can be asked.
CString FolderKey(const char* pszPath);
// The identity of the open folder itself, in the same text: what its handle is, wherever its
// path now leads. Empty when its handle cannot be asked.
CString FolderKey(const CFolder& folder);
// The identities of the open folder and of every folder above it up to its volume's root,
// innermost first, separated by blanks; each folder reached from the one below (or above) by
// handle, so that no name on the way is looked up against another folder. Empty when the chain
// cannot be told, as when the folder moved while it was asked. pOwnKey: the folder's own key,
// where the caller has it already (a handle's own identity never changes; each question of it
// asks the volume).
CString FolderChainKeys(const CFolder& folder, const CString* pOwnKey = nullptr);
// Whether the blank-separated list holds the key as one of its entries.
BOOL KeyListHolds(const CString& strList, const CString& strKey);
// How many keys the list holds: 1 for a volume's root.
int KeyListLength(const CString& strList);
