// The update's progress window: its dialog template in app/launcher.rc, and its controls.
// Plain defines only, since the resource compiler reads this file too.
#pragma once
#define IDD_UPDATE_PROGRESS 103
#define IDC_UPDATE_BAR 1001
#define IDC_UPDATE_COUNT 1002
