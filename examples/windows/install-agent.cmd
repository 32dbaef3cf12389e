@echo off
rem Installs the tablica-agent.exe beside this script as the Windows service
rem tablica-agent, run as administrator from the unpacked zip's folder.
rem Exit status: 0 installed; 1 a step failed (named on the console); 2 an
rem argument given, or no tablica-agent.exe or agent.conf beside this script;
rem 3 the service is installed already; 5 not run as administrator.
setlocal EnableExtensions DisableDelayedExpansion
rem ERRORLEVEL is tested on a line of its own, never through || or &&, and
rem what cmd's own mkdir, copy and rmdir did is checked on the disk: Wine's
rem cmd, which the tests run this under, takes || and && from the command
rem before, and leaves ERRORLEVEL as it was when its own commands succeed.
set "service=tablica-agent"
set "source=%~dp0"
rem Where the exe's OpenSSL looks for its own files, C:\Program Files\tablica,
rem also from a 32-bit command prompt.
set "programs=%ProgramFiles%"
if defined ProgramW6432 set "programs=%ProgramW6432%"
set "program=%programs%\tablica"
set "data=%ProgramData%\tablica"
set "state=%ProgramData%\tablica\agent"

if not "%~1"=="" goto usage
rem fltmc answers an elevated administrator only, also where the Server
rem service that net session asks is off.
fltmc >nul 2>&1
if %errorlevel% equ 0 goto elevated
net session >nul 2>&1
if %errorlevel% equ 0 goto elevated
>&2 echo install-agent: run this as administrator: right-click it and choose "Run as administrator", or start it from an administrator's command prompt
exit /b 5
:elevated
if not exist "%source%tablica-agent.exe" goto incomplete
if not exist "%source%agent.conf" goto incomplete
sc query "%service%" >nul 2>&1
if %errorlevel% neq 0 goto fresh
>&2 echo install-agent: the service %service% is installed already; uninstall-agent.cmd removes it and keeps %data%
exit /b 3
:fresh

set "step=making %program%"
if exist "%program%\" goto program_made
mkdir "%program%"
if not exist "%program%\" goto failed
:program_made
set "step=copying tablica-agent.exe into %program%"
copy /y "%source%tablica-agent.exe" "%program%\" >nul
if not exist "%program%\tablica-agent.exe" goto failed
rem The board's driver library, where the shop put it beside the exe.
set "step=copying QVD2XX.DLL into %program%"
if not exist "%source%QVD2XX.DLL" goto driver_copied
copy /y "%source%QVD2XX.DLL" "%program%\" >nul
if not exist "%program%\QVD2XX.DLL" goto failed
:driver_copied

set "step=making %state%"
if exist "%state%\" goto state_made
mkdir "%state%"
if not exist "%state%\" goto failed
:state_made
set "config=kept the agent.conf there"
if exist "%data%\agent.conf" goto configured
set "config=copied the example agent.conf there"
set "step=copying agent.conf into %data%"
copy "%source%agent.conf" "%data%\" >nul
if not exist "%data%\agent.conf" goto failed
:configured

set "step=registering the service %service% (sc create)"
sc create "%service%" binPath= "\"%program%\tablica-agent.exe\" --service --config \"%data%\agent.conf\"" start= auto obj= "NT AUTHORITY\LocalService" DisplayName= "tablica agent (exchange-rate board)"
if %errorlevel% neq 0 goto failed
rem The service's own SID in its token, which the folders' access names.
set "sid=set"
sc sidtype "%service%" unrestricted >nul 2>&1
if %errorlevel% equ 0 goto sid_set
rem An sc without sidtype: the value the service control manager keeps it in.
set "sid=written to the registry, in effect once Windows restarts"
set "step=setting the service's SID type (sc sidtype, reg add)"
reg add "HKLM\SYSTEM\CurrentControlSet\Services\%service%" /v ServiceSidType /t REG_DWORD /d 1 /f >nul
if %errorlevel% neq 0 goto failed
:sid_set
set "step=describing the service (sc description)"
sc description "%service%" "Keeps this branch's exchange-rate board in step with the rates headquarters publishes for it. See tablica-agent.txt."
if %errorlevel% neq 0 goto failed
rem Restarts after a crash are a help, not a need: the service runs without.
set "restarts=restarted 5 s after a crash"
sc failure "%service%" reset= 86400 actions= restart/5000/restart/5000/restart/60000
if %errorlevel% neq 0 set "restarts=NOT restarted after a crash: sc failure failed; set it in services.msc, Recovery"

rem The shop's key is read by the agent and administrators only: nothing is
rem inherited from ProgramData (where every user may read), everything under
rem the folder inherits from it, files put there before included, and only
rem the state folder is the agent's to write. Administrators and SYSTEM by
rem SID, as their names are translated.
set "step=setting who may use %data% (icacls)"
icacls "%data%" /inheritance:r /grant:r "*S-1-5-32-544:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F" "NT SERVICE\%service%:(OI)(CI)R" /q
if %errorlevel% neq 0 goto failed
icacls "%data%\*" /reset /t /c /q
if %errorlevel% neq 0 goto failed
rem A folder a user made before is that user's, who could open it again.
icacls "%data%" /setowner "*S-1-5-32-544" /t /c /q
if %errorlevel% neq 0 goto failed
set "step=setting who may use %state% (icacls)"
icacls "%state%" /grant:r "NT SERVICE\%service%:(OI)(CI)M" /q
if %errorlevel% neq 0 goto failed

echo install-agent: installed %program%\tablica-agent.exe as the service %service%, started with Windows as NT AUTHORITY\LocalService (service SID type %sid%), %restarts%.
echo install-agent: made %data% (%config%) and %state%, readable by administrators, SYSTEM and the service only.
if /i not "%ProgramData%"=="C:\ProgramData" echo install-agent: agent.conf names files in C:\ProgramData\tablica: change them to %data%
echo.
echo Put the shop's certificate and key (or password file) and the chain's CA in %data%,
echo set shop, broker, port and the file names in %data%\agent.conf, then start it:
echo.
echo     sc start %service%
echo     sc query %service%
echo     type "%state%\agent.log"
exit /b 0

:usage
>&2 echo usage: install-agent.cmd   (as administrator, from the unpacked zip's folder)
exit /b 2
:incomplete
>&2 echo install-agent: tablica-agent.exe and agent.conf must be beside this script: run it from the unpacked zip's folder
exit /b 2
:failed
setlocal EnableDelayedExpansion
>&2 echo install-agent: failed !step!; uninstall-agent.cmd undoes what was done
exit /b 1
