// Every text that the user sees, by its id, as the resource script's string table holds it
// (app/strings.rc is made from these lines): the program loads each from the table by its id
// (LoadText and FormatText of CString.h), so that a translated table changes every box; the
// tests and the benchmarks take the English texts from here. Texts with %s are formats, filled
// in in the order given. Macros alone, for the resource compiler too.
#pragma once

// Captions.
#define IDS_CAPTION_ERROR 1000
#define TEXT_CAPTION_ERROR "Error"
#define IDS_CAPTION_UPDATE 1001
#define TEXT_CAPTION_UPDATE "Update"
#define IDS_CAPTION_INSTALL 1002
#define TEXT_CAPTION_INSTALL "Download/Install ORVEX"

// Launch mode.
#define IDS_MISSING_DATA_FILE 1010
#define TEXT_MISSING_DATA_FILE "This program requires an accompanying .qxb or .qxs data file to reside in the same directory."
#define IDS_INSTALL_QUESTION 1011
#define TEXT_INSTALL_QUESTION "This program requires the ORVEX software to be installed on your machine.  Would you like to download and install it now?"
// Update mode: the notice, and the failure box with its staging folder and installation folder,
// and the line (with the blank line before it) that goes under its text.
#define IDS_UPDATE_NOTICE 1020
#define TEXT_UPDATE_NOTICE "ORVEX will now update your installation.  Ensure that all ORVEX applications are closed."
#define IDS_UPDATE_FAILED 1021
#define TEXT_UPDATE_FAILED "ORVEX was unable to update all of the files in the installation.  This probably means that one of the ORVEX applications is currently running.  If this is the case, close them and try again.  Alternatively, you may manually copy the files from %s to %s.%s\n\nTry again?"
#define IDS_IN_USE_BY 1022
#define TEXT_IN_USE_BY "In use by: %s"
#define IDS_STAGING_MISSING 1023
#define TEXT_STAGING_MISSING "The folder %s does not exist."
// The installation folder, the space needed and the space free.
#define IDS_SPACE_SHORT 1024
#define TEXT_SPACE_SHORT "There is not enough free space on the drive of %s to update ORVEX: %s are needed, %s are free. Free some space, then try again.\n\nTry again?"
// Whole and tenths of 2^20 bytes.
#define IDS_MEGABYTES 1025
#define TEXT_MEGABYTES "%s.%s MB"

// The progress window: its count line, and the reason that Windows shows for the held session.
#define IDS_COUNT_OF_FILES 1030
#define TEXT_COUNT_OF_FILES "%s of %s files"
#define IDS_COUNT_OF_FILE 1031
#define TEXT_COUNT_OF_FILE "%s of %s file"
#define IDS_COUNT_FILES 1032
#define TEXT_COUNT_FILES "%s files"
#define IDS_COUNT_FILE 1033
#define TEXT_COUNT_FILE "%s file"
#define IDS_SHUTDOWN_REASON 1034
#define TEXT_SHUTDOWN_REASON "Updating ORVEX"

// Each id with its text, for whoever needs them all (the native stand-in, the tests).
#define ORVEX_TEXTS(X)                                                                                                 \
    X(IDS_CAPTION_ERROR, TEXT_CAPTION_ERROR)                                                                           \
    X(IDS_CAPTION_UPDATE, TEXT_CAPTION_UPDATE)                                                                         \
    X(IDS_CAPTION_INSTALL, TEXT_CAPTION_INSTALL)                                                                       \
    X(IDS_MISSING_DATA_FILE, TEXT_MISSING_DATA_FILE)                                                                   \
    X(IDS_INSTALL_QUESTION, TEXT_INSTALL_QUESTION)                                                                     \
    X(IDS_UPDATE_NOTICE, TEXT_UPDATE_NOTICE)                                                                           \
    X(IDS_UPDATE_FAILED, TEXT_UPDATE_FAILED)                                                                           \
    X(IDS_IN_USE_BY, TEXT_IN_USE_BY)                                                                                   \
    X(IDS_STAGING_MISSING, TEXT_STAGING_MISSING)                                                                       \
    X(IDS_SPACE_SHORT, TEXT_SPACE_SHORT)                                                                               \
    X(IDS_MEGABYTES, TEXT_MEGABYTES)                                                                                   \
    X(IDS_COUNT_OF_FILES, TEXT_COUNT_OF_FILES)                                                                         \
    X(IDS_COUNT_OF_FILE, TEXT_COUNT_OF_FILE)                                                                           \
    X(IDS_COUNT_FILES, TEXT_COUNT_FILES)                                                                               \
    X(IDS_COUNT_FILE, TEXT_COUNT_FILE)                                                                                 \
    X(IDS_SHUTDOWN_REASON, TEXT_SHUTDOWN_REASON)
