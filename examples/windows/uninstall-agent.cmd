@echo off
rem Stops and removes the Windows service tablica-agent and its program
rem folder. %ProgramData%\tablica (the shop's certificate, key, agent.conf,
rem the agent's state and log) stays unless /all is given. Run as administrator.
rem Exit status: 0 removed, or nothing was installed; 1 a step failed (named
rem on the console); 2 an argument other than /all; 5 not run as administrator.
setlocal EnableExtensions DisableDelayedExpansion
rem ERRORLEVEL on a line of its own and rmdir checked on the disk, as in
rem install-agent.cmd.
set "service=tablica-agent"
set "programs=%ProgramFiles%"
if defined ProgramW6432 set "programs=%ProgramW6432%"
set "program=%programs%\tablica"
set "data=%ProgramData%\tablica"

set "all="
if /i "%~1"=="/all" (set "all=1" & shift)
if not "%~1"=="" goto usage
rem As install-agent.cmd tells an administrator.
fltmc >nul 2>&1
if %errorlevel% equ 0 goto elevated
net session >nul 2>&1
if %errorlevel% equ 0 goto elevated
>&2 echo uninstall-agent: run this as administrator: right-click it and choose "Run as administrator", or start it from an administrator's command prompt
exit /b 5
:elevated

sc query "%service%" >nul 2>&1
if %errorlevel% neq 0 goto no_service
rem The agent finishes the frame on the wire and says it is offline first.
sc stop "%service%" >nul 2>&1
set /a waited=0
:stopping
sc query "%service%" | find "STOPPED" >nul
if %errorlevel% equ 0 goto stopped
if %waited% geq 30 goto stuck
set /a waited+=1
ping -n 2 127.0.0.1 >nul
goto stopping
:stopped
set "step=removing the service %service% (sc delete)"
sc delete "%service%"
if %errorlevel% neq 0 goto failed
echo uninstall-agent: stopped and removed the service %service%
goto files
:no_service
echo uninstall-agent: no service %service% installed

:files
rem The exe stays locked for a moment after its process reported it stopped.
set /a waited=0
:removing
if not exist "%program%\" goto removed
rmdir /s /q "%program%" 2>nul
if not exist "%program%\" goto removed
set "step=removing %program%"
if %waited% geq 10 goto failed
set /a waited+=1
ping -n 2 127.0.0.1 >nul
goto removing
:removed
echo uninstall-agent: %program% is gone
if defined all goto remove_data
if not exist "%data%\" exit /b 0
echo uninstall-agent: kept %data%, with the shop's certificate, key and agent.conf; uninstall-agent.cmd /all removes it
exit /b 0
:remove_data
if exist "%data%\" rmdir /s /q "%data%" 2>nul
set "step=removing %data%"
if exist "%data%\" goto failed
echo uninstall-agent: %data% is gone
exit /b 0

:usage
>&2 echo usage: uninstall-agent.cmd [/all]   (as administrator; /all also removes %data%)
exit /b 2
:stuck
>&2 echo uninstall-agent: the service %service% did not stop within 30 s; end tablica-agent.exe in Task Manager and run this again
exit /b 1
:failed
setlocal EnableDelayedExpansion
>&2 echo uninstall-agent: failed !step!
exit /b 1
