@echo off
rem A command prompt with vistrelle on PATH: the installer's Start-menu entry
rem runs it with cmd /k, and it works as well from an unpacked kit.
set "PATH=%~dp0;%PATH%"
title Vistrelle
vistrelle --version
echo.
echo   vistrelle --help          the commands
echo   vistrelle build --help    frames, a GIF, an APNG or a WebP into a clip module
echo.
