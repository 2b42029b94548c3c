// Resource identifiers of qelvcontrol.ocx (shared by the resource script and the code).
#pragma once

#define IDS_QELVCONTROL 1            // type name of the control
#define IDS_QELVCONTROL_PPG 2        // type name of the property page
#define IDS_QELVCONTROL_PPG_CAPTION 200
#define IDD_ABOUTBOX_QELVCONTROL 1
#define IDD_PROPPAGE_QELVCONTROL 200
#define IDD_PROGRESS 202
#define IDB_QELVCONTROL 1            // toolbox bitmap
#define IDI_ABOUTDLL 1               // module icon
#define IDC_OVERALL_PROGRESS 201
#define IDC_STAGE_PROGRESS 202
#define IDC_STAGE_TEXT 205
