#pragma once
#define IDD_LAUNCHER_DIALOG 102
// The window that shows how far a long update is, and its controls.
#define IDD_UPDATE_PROGRESS 103
#define IDC_UPDATE_BAR 1001
#define IDC_UPDATE_COUNT 1002
