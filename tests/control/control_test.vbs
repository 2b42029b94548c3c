' End-to-end test of qelvcontrol.ocx through a real ActiveX script host (cscript).
'   cscript //nologo control_test.vbs <picture> <output name prefix> <missing file>
' The exports are written to <prefix>rose.svg, .eps and .ps (the prefix is part of the
' file name, so the title line of the PostScript files is the same on every system).
' Prints one line per check and a closing "N passed, N failed" line; the caller checks
' that line, because a script that dies half-way still ends with exit status 0.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(name, actual, expected)
    Dim shown
    If actual = expected Then
        passed = passed + 1
        WScript.Echo "ok   " & name
    Else
        failed = failed + 1
        shown = "FAIL " & name & ": got " & actual & ", expected " & expected
        WScript.Echo shown
    End If
End Sub

' The error number a call raised (0 when none).
Function ErrorOf(ctl, what)
    On Error Resume Next
    Err.Clear
    Select Case what
        Case "low text"
            ctl.SetLowColorThreshold "not a number"
        Case "low overflow"
            ctl.SetLowColorThreshold 70000
        Case "unknown method"
            ctl.NoSuchMethod
        Case "missing argument"
            ctl.Open
    End Select
    ErrorOf = Err.Number
    Err.Clear
End Function

Dim picture, prefix, missing, ctl, surfaces
picture = WScript.Arguments(0)
prefix = WScript.Arguments(1)
missing = WScript.Arguments(2)

Set ctl = CreateObject("QELVCONTROL.QelvcontrolCtrl.1")
Check "CreateObject gives an object", IsObject(ctl), True

' Nothing converted yet.
Check "Segmentation with no picture", ctl.Segmentation(), 0
Check "GetStatus untouched by Segmentation", ctl.GetStatus(), 0
Check "ExportSVG before any conversion", ctl.ExportSVG(prefix & "early.svg"), -4
Check "ExportEPS before any conversion", ctl.ExportEPS(prefix & "early.eps"), -4
Check "ExportPS before any conversion", ctl.ExportPS(prefix & "early.ps"), -4
Check "GetStatus after a refused export", ctl.GetStatus(), -4
Check "Open of a missing file", ctl.Open(missing), -1
Check "GetStatus after a failed Open", ctl.GetStatus(), 1

' Every setter, with the default values so the result matches the library's default
' conversion; strings and whole numbers where 16-bit integers and doubles are declared.
ctl.SetLowColorThreshold 30
ctl.SetHiColorThreshold "150"
ctl.SetMinimumArea 10
ctl.SetAbsoluteCurveFit 0
ctl.SetRelativeCurveFit 0.25
ctl.SetLinearSimplify "0.5"
' The host reports the dispatch errors under its own numbers: 13 type mismatch
' (DISP_E_TYPEMISMATCH), 6 overflow (DISP_E_OVERFLOW), 450 wrong argument count.
Check "a text that is no number is refused", ErrorOf(ctl, "low text"), 13
Check "a number beyond 16 bits is refused", ErrorOf(ctl, "low overflow"), 6
Check "an unknown method is refused", ErrorOf(ctl, "unknown method") <> 0, True
Check "a missing argument is refused", ErrorOf(ctl, "missing argument"), 450

Check "Open of the picture", ctl.Open(picture), 70 * 46 * 3
Check "GetStatus after Open", ctl.GetStatus(), 1
surfaces = ctl.Vectorize()
Check "Vectorize finds surfaces", surfaces > 0, True
WScript.Echo "surfaces " & surfaces
Check "GetStatus after Vectorize", ctl.GetStatus(), 6
Check "Segmentation after a conversion", ctl.Segmentation(), 0
Check "GetStatus untouched by a later Segmentation", ctl.GetStatus(), 6
Check "ExportSVG", ctl.ExportSVG(prefix & "rose.svg"), 0
Check "ExportEPS", ctl.ExportEPS(prefix & "rose.eps"), 0
Check "ExportPS", ctl.ExportPS(prefix & "rose.ps"), 0

' The sign of a 16-bit value survives the widening (the trace log shows the value).
ctl.SetMinimumArea -1
ctl.SetMinimumArea 10
ctl.Free
Check "ExportSVG after Free", ctl.ExportSVG(prefix & "freed.svg"), -4

Dim summary
summary = passed & " passed, " & failed & " failed"
WScript.Echo summary
If failed > 0 Then WScript.Quit 1
