@echo off
rem gopjoin-drop.cmd: drop the parts of a recording onto this file in
rem Explorer. It joins them in name order with the gopjoin.exe beside it into
rem a new file beside the first part, NAME-joined.m2t (NAME-joined-2.m2t and
rem so on when that exists: it never writes over a file), and keeps the
rem window open on the report and the status until a key is pressed.
rem
rem How it treats the names, which are outside input: each is read as %1,
rem %2, ... with delayed expansion off, so that ! stays as it is, and only
rem ever used inside double quotes, where & ( ) ^ are plain characters;
rem delayed expansion, whose values cmd does not parse again, builds the one
rem command line that names them all. The script ends cmd itself (exit, not
rem exit /b): Explorer puts only a name with a space in quotes, and cmd cuts
rem a name that holds & but no space there, taking what follows the & for
rem a command that it would run once the script had ended. Such a name does
rem not reach the script whole (nor one with ^ , ; or = and no space): the
rem part it names is not found, and nothing is joined.
setlocal EnableExtensions DisableDelayedExpansion
set "gopjoin=%~dp0gopjoin.exe"
set status=0
set count=0
set "missing="

:collect
if "%~1"=="" goto collected
set /a count+=1
rem each part's full path, and for the output's name its folder and name
rem without the extension, and the extension
set "part_%count%=%~f1"
set "stem_%count%=%~dpn1"
set "extension_%count%=%~x1"
if not defined missing if not exist "%~f1" set "missing=%~f1"
if not defined missing if exist "%~f1\*" set "missing=%~f1"
shift
goto collect
:collected

if %count%==0 goto usage
if not exist "%gopjoin%" goto noProgram
if defined missing goto missing

setlocal EnableDelayedExpansion
rem Each name as cmd holds it must still name its part, whole.
set /a index=1
:check
if %index% GTR %count% goto checked
if not exist "!part_%index%!" goto changed
set "whole=!stem_%index%!!extension_%index%!"
if not "!whole!"=="!part_%index%!" goto changed
set /a index+=1
goto check
:checked

rem Name order: an insertion sort, the full paths compared as text, ignoring
rem case (parts from one folder are in the order of their names).
set /a next=2
:sort
if %next% GTR %count% goto sorted
set "part=!part_%next%!"
set "stem=!stem_%next%!"
set "extension=!extension_%next%!"
set /a at=next-1
:moveUp
if %at% LSS 1 goto place
if /I "!part_%at%!" LEQ "!part!" goto place
set /a above=at+1
set "part_%above%=!part_%at%!"
set "stem_%above%=!stem_%at%!"
set "extension_%above%=!extension_%at%!"
set /a at-=1
goto moveUp
:place
set /a above=at+1
set "part_%above%=!part!"
set "stem_%above%=!stem!"
set "extension_%above%=!extension!"
set /a next+=1
goto sort
:sorted

rem a new file beside the first part
set "output=!stem_1!-joined!extension_1!"
set /a number=1
:name
if not exist "!output!" goto named
set /a number+=1
if %number% GTR 99 goto noName
set "output=!stem_1!-joined-%number%!extension_1!"
goto name
:named

set "arguments="
set /a index=1
:arguments
if %index% GTR %count% goto join
set "arguments=!arguments! "!part_%index%!""
set /a index+=1
goto arguments

:join
if %count%==1 (echo Joining 1 part into) else (echo Joining %count% parts in name order into)
echo   "!output!"
echo.
"!gopjoin!" "!output!"!arguments!
set status=%errorlevel%
echo.
if %status%==0 echo Status 0: every part was joined into "!output!".
if %status%==5 echo Status 5: the new file could not be created or written ^(the last line says why^).
if %status%==10 echo Status 10: a part was refused or could not be read ^(the last line says which^).
if %status%==-1073741510 echo Stopped by Ctrl-C, Ctrl-Break or the closed window.
if not %status%==0 echo The new file holds the GOPs joined before that, none when it was the first part.
goto end

:usage
echo Drop the parts of a recording onto gopjoin-drop.cmd in Explorer: it
echo joins them in name order into a new file beside the first part.
echo In a Command Prompt, run gopjoin.exe itself: see README.txt.
set status=10
goto end

:noProgram
echo gopjoin.exe is not beside gopjoin-drop.cmd: keep the two in one folder.
set status=10
goto end

:missing
echo This part cannot be found, or is a folder:
echo   "%missing%"
echo A name that holds ^& or ^^ ^(or , ; =^) but no space reaches this script
echo cut short: Windows puts only a name with a space in quotes. Rename that
echo part, or join in a Command Prompt with gopjoin.exe ^(README.txt^).
echo Nothing was written.
set status=10
goto end

:changed
echo This name did not come through cmd as it is:
echo   "!part_%index%!"
echo Rename that part, or join in a Command Prompt with gopjoin.exe
echo ^(README.txt^). Nothing was written.
set status=10
goto end

:noName
echo There are 99 joined files beside "!part_1!" already. Nothing was written.
set status=5
goto end

:end
echo.
pause
exit %status%
