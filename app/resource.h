#pragma once
#define IDD_LAUNCHER_DIALOG 102
