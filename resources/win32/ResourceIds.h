#pragma once
// Numbers of the Windows patcher's resources and of its window's controls, shared by the
// resource script and the code. Tools that drive the window from outside use the same numbers.

#define IDD_PATCHER 102        // the patcher's window
#define IDS_PACKAGE_OFFSET 129 // the package offset slot
#define IDB_MARGIN 130         // the picture in the window's left margin, 98 x 303, 24 bits
#define IDI_PATCHER 132        // the window icon

#define IDC_BROWSE 1001
#define IDC_PATH 1002
#define IDC_PROGRESS 1003
#define IDC_INFORMATION 1005
#define IDC_FINISH 1006
#define IDC_INSTALL 1008

// The labels of the information box, the path field and the progress bar.
#define IDC_INFORMATION_LABEL 1011
#define IDC_PATH_LABEL 1012
#define IDC_PROGRESS_LABEL 1013
