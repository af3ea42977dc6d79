// The system's own folders, as the system names them for this user: folders that an update
// must never take as its staging folder.
#pragma once
#include "CString.h"

enum KnownFolder {
    kFolderWindows,
    kFolderSystem,
    kFolderSystemX86,
    kFolderProgramFiles,
    kFolderProgramFilesX86,
    kFolderProgramFiles64,  // the 64-bit system's own, seen from a 32-bit program
    kFolderCommonFiles,
    kFolderCommonFilesX86,
    kFolderCommonFiles64,
    kFolderProgramData,
    kFolderProfiles,
    kFolderProfile,
    kFolderDesktop,
    kFolderDocuments,
    kFolderDownloads,
    kFolderMusic,
    kFolderPictures,
    kFolderVideos,
    kFolderRoamingAppData,
    kFolderLocalAppData,
    kFolderTemp,
    kKnownFolderCount
};

// Its name for the log, such as "ProgramData".
const char* KnownFolderName(int nFolder);
// Its path as the system gives it now; empty when the system gives none (or the code page
// cannot hold it).
CString KnownFolderPath(int nFolder);
