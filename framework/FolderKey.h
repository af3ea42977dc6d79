// A name for what a folder is, whatever its spelling, for objects that stand for it.
#pragma once
#include "CString.h"

// The identity of the folder, or of its nearest existing parent when it does not exist yet, as
// text (its volume and its file number in hexadecimal): the same through links, junctions,
// 8.3 names, subst and mapped drives. Empty when no folder on the way can be asked.
CString FolderKey(const char* pszPath);
