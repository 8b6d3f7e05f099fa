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
rem
rem cmd expands a name to its full path only up to MAX_PATH (260
rem characters): past that the expansion is empty ("File name is too long"),
rem and the script writes nothing. The command line that runs gopjoin.exe
rem is counted before it runs: cmd takes at most 8191 characters on one
rem line, and cuts a longer one, which would join other files than the ones
rem dropped (https://learn.microsoft.com/en-us/troubleshoot/windows-client/
rem shell-experience/command-line-string-limitation). A list that long is
rem refused; so many parts that even the line cmd starts this script with is
rem too long never start the script at all.
setlocal EnableExtensions DisableDelayedExpansion
set "gopjoin=%~dp0gopjoin.exe"
set status=0
set count=0
set "missing="
set "long="
rem 1024 |, for :length
set "pad=|"
for /l %%d in (1,1,10) do call set "pad=%%pad%%%%pad%%"

:collect
if "%~1"=="" goto collected
set /a count+=1
rem each part's full path, and for the output's name its folder and name
rem without the extension, and the extension
set "part_%count%=%~f1"
set "stem_%count%=%~dpn1"
set "extension_%count%=%~x1"
if not defined part_%count% set "long=%~1"
if not defined stem_%count% set "long=%~1"
if defined long goto tooLong
if not defined missing if not exist "%~f1" set "missing=%~f1"
if not defined missing if exist "%~f1\*" set "missing=%~f1"
shift
goto collect
:collected

if %count%==0 goto usage
if not exist "%gopjoin%" goto noProgram
if defined missing goto missing

setlocal EnableDelayedExpansion
rem Each name as cmd holds it must still name its part, whole; their
rem lengths are added up for the command line.
set /a index=1
set /a total=0
:check
if %index% GTR %count% goto checked
if not exist "!part_%index%!" goto changed
set "whole=!stem_%index%!!extension_%index%!"
if not "!whole!"=="!part_%index%!" goto changed
call :length part_%index%
rem the name, its quotes and the space before it
set /a total+=length+3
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

rem the command line: the program and the new file, in quotes, and the parts
call :length gopjoin
set /a total+=length+3
call :length output
set /a total+=length+3
if %total% GTR 8000 goto lineTooLong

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
rem a join that did not run is never reported as done
if %status%==0 if not exist "!output!" goto notRun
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

:tooLong
echo This name is too long for cmd ^(260 characters with its folder^):
echo   "%long%"
echo Move the parts to a folder with a shorter name, or join in a Command
echo Prompt with gopjoin.exe ^(README.txt^). Nothing was written.
set status=10
goto end

:lineTooLong
echo The names of these %count% parts are too long together for one command
echo line ^(%total% characters, of the 8191 that cmd takes^). Join fewer at a
echo time, move them to a folder with a shorter name, or join in a Command
echo Prompt with gopjoin.exe ^(README.txt^). Nothing was written.
set status=10
goto end

:notRun
echo gopjoin.exe did not run: nothing was joined.
set status=5
goto end

:noName
echo There are 99 joined files beside "!part_1!" already. Nothing was written.
set status=5
goto end

:end
echo.
pause
exit %status%

rem The length of the variable named %1, in `length` (a name: shorter than
rem 1023 characters). The value is followed by 1024 | (no file name holds
rem one), and cut in halves, quarters and so on while it still stands at
rem each offset: no offset is ever past the end, where Wine's cmd gives what
rem a longer value held there before. Each offset has a line of its own, with
rem delayed expansion off: a ! in a name is no expansion.
:length
set "rest=!%~1!"
setlocal DisableDelayedExpansion
set "rest=%rest%%pad%"
set /a counted=0
if "%rest:~511,1%"=="|" goto length256
set /a counted+=512
set "rest=%rest:~512%"
:length256
if "%rest:~255,1%"=="|" goto length128
set /a counted+=256
set "rest=%rest:~256%"
:length128
if "%rest:~127,1%"=="|" goto length64
set /a counted+=128
set "rest=%rest:~128%"
:length64
if "%rest:~63,1%"=="|" goto length32
set /a counted+=64
set "rest=%rest:~64%"
:length32
if "%rest:~31,1%"=="|" goto length16
set /a counted+=32
set "rest=%rest:~32%"
:length16
if "%rest:~15,1%"=="|" goto length8
set /a counted+=16
set "rest=%rest:~16%"
:length8
if "%rest:~7,1%"=="|" goto length4
set /a counted+=8
set "rest=%rest:~8%"
:length4
if "%rest:~3,1%"=="|" goto length2
set /a counted+=4
set "rest=%rest:~4%"
:length2
if "%rest:~1,1%"=="|" goto length1
set /a counted+=2
set "rest=%rest:~2%"
:length1
if "%rest:~0,1%"=="|" goto lengthCounted
set /a counted+=1
set "rest=%rest:~1%"
:lengthCounted
endlocal & set /a length=%counted%
exit /b 0