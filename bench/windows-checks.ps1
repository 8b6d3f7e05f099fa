# Checks of gopjoin.exe that only Windows itself can show: Explorer, the
# console window, shares, scheduled tasks, PowerShell, other programs that
# hold a file, device names and streams. Wine stands in for Windows in the
# project's tests but does none of these as Windows does.
#
#   powershell -ExecutionPolicy Bypass -File windows-checks.ps1 [-Gopjoin gopjoin.exe]
#       [-Only check,...] [-Stick E] [-SlowInput \\server\share\big.m2t]
#
# Copy it to the Windows machine with gopjoin.exe and m2tgen.exe (both in
# build\windows-x64 or build\windows-x86), into one folder, and run it from a
# PowerShell window. Each check prints PASS or FAIL with what it saw, or
# SKIP with the reason. The checks marked (by hand) tell a person what to do
# and what must show, and wait for them; the others check themselves.
# -Only runs the checks named; -Stick names the drive letter of a USB stick
# whose contents may be lost, for the check that a volume is no output;
# -SlowInput names a large recording on a share or a slow card, for the check
# that closing the window during a slow join leaves whole GOPs. Everything
# the checks make is in a fresh folder under the temporary folder, deleted
# at the end.
#
# The checks, in order:
#   explorer-drop     (by hand) two parts dropped on gopjoin.exe: the first is
#                     not emptied, the window says why and stays open
#   send-to           (by hand) the same through "Send to"
#   double-click      (by hand) gopjoin.exe opened on its own: the usage lines
#                     stay on the screen
#   scheduled-task    a task that runs a join into an existing output: joined
#   shells            cmd and PowerShell joining into an existing output: joined,
#                     and the guide's PowerShell line keeps the report in join.log
#   powershell-append the guide's warning: PowerShell's >> into a part cannot
#                     be refused, and adds the report to that part
#   share             one file named as \\localhost\C$\... and locally: refused
#   player-holds      an output mapped by another program: "file is in use",
#                     untouched; mapped for a moment: joined
#   device-names      con.m2t as the output and as an input
#   stream            a new stream of an input as the output: refused
#   standard-error    (by hand) the report on standard error shows names as typed
#   quickedit         (by hand) a selection held in the window does not hold
#                     the join
#   close-window      (by hand) the window closed during a join from a pipe
#                     (and from -SlowInput): whole GOPs, status 0xC000013A
#   stick-volume      (with -Stick) \\.\E: and \\.\PhysicalDriveN as the output:
#                     refused, the stick untouched
param(
  [string]$Gopjoin = (Join-Path $PSScriptRoot 'gopjoin.exe'),
  [string[]]$Only = @(),
  [string]$Stick = '',
  [string]$SlowInput = ''
)
$ErrorActionPreference = 'Stop'
$Gopjoin = (Resolve-Path $Gopjoin).Path
$m2tgen = Join-Path (Split-Path $Gopjoin) 'm2tgen.exe'
$work = Join-Path $env:TEMP ('gopjoin-checks-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
New-Item -ItemType Directory -Path $work | Out-Null
$script:failures = 0
$interrupted = -1073741510  # 0xC000013A, what a console program ended by Ctrl-C or a closed window reports

function Want([string]$Check) {
  return $Only.Count -eq 0 -or $Only -contains $Check
}

function Report-Check([string]$Check, [bool]$Passed, [string]$Seen) {
  if ($Passed) {
    Write-Host "PASS $Check"
  } else {
    $script:failures += 1
    Write-Host "FAIL $Check`: $Seen"
  }
}

function Skip-Check([string]$Check, [string]$Why) {
  Write-Host "SKIP $Check`: $Why"
}

# Runs gopjoin.exe in $Folder with its report in files; returns the status
# and the report (standard output and standard error).
function Invoke-Gopjoin([string]$Folder, [string[]]$Arguments, [int]$TimeoutSeconds = 120) {
  $out = Join-Path $Folder 'report-out.txt'
  $err = Join-Path $Folder 'report-err.txt'
  $quoted = $Arguments | ForEach-Object { '"' + $_ + '"' }
  $process = Start-Process -FilePath $Gopjoin -ArgumentList $quoted -WorkingDirectory $Folder `
    -NoNewWindow -PassThru -RedirectStandardOutput $out -RedirectStandardError $err
  if (-not $process.WaitForExit($TimeoutSeconds * 1000)) {
    $process.Kill()
    return [pscustomobject]@{ Status = 'timed out'; Report = '' }
  }
  $report = [System.IO.File]::ReadAllText($out) + [System.IO.File]::ReadAllText($err)
  return [pscustomobject]@{ Status = $process.ExitCode; Report = $report.Replace("`r`n", "`n") }
}

function Bytes-Of([string]$Path) {
  if (-not (Test-Path -LiteralPath $Path)) { return [byte[]]@() }
  return [System.IO.File]::ReadAllBytes($Path)
}

function Same-Bytes([byte[]]$A, [byte[]]$B) {
  if ($A.Length -ne $B.Length) { return $false }
  for ($i = 0; $i -lt $A.Length; ++$i) { if ($A[$i] -ne $B[$i]) { return $false } }
  return $true
}

# Whether $Output holds the first whole GOPs of the join $Reference: its
# bytes are the reference's first ones, and it ends where a GOP header
# packet starts (sync byte, sequence header at byte 23) or where the join does.
function Test-WholeGops([byte[]]$Output, [byte[]]$Reference) {
  $n = $Output.Length
  if ($n -gt $Reference.Length) { return $false }
  for ($i = 0; $i -lt $n; ++$i) { if ($Output[$i] -ne $Reference[$i]) { return $false } }
  if ($n -eq $Reference.Length) { return $true }
  return $Reference[$n] -eq 0x47 -and $Reference[$n + 23] -eq 0 -and $Reference[$n + 24] -eq 0 -and
    $Reference[$n + 25] -eq 1 -and $Reference[$n + 26] -eq 0xB3
}

# Runs a command line in cmd in $Folder, sharing this console; returns the
# status. The command line reaches cmd as written (no quoting added).
function Invoke-Cmd([string]$Folder, [string]$CommandLine) {
  $process = Start-Process -FilePath $env:ComSpec -ArgumentList "/c `"$CommandLine`"" `
    -WorkingDirectory $Folder -NoNewWindow -Wait -PassThru
  return $process.ExitCode
}

function Ask([string]$Question) {
  $answer = Read-Host "$Question [y/n]"
  return $answer -match '^[yY]'
}

# A folder of the checks with two parts and the join of them.
function New-Parts([string]$Name) {
  $folder = Join-Path $work $Name
  New-Item -ItemType Directory -Path $folder | Out-Null
  & $m2tgen 500 1 (Join-Path $folder 'part1.m2t') 300000 (Join-Path $folder 'part2.m2t') 300000 |
    Out-Null
  if ($LASTEXITCODE -ne 0) { throw "m2tgen.exe failed: $m2tgen" }
  $joined = Invoke-Gopjoin $folder @('reference.m2t', 'part1.m2t', 'part2.m2t')
  if ($joined.Status -ne 0) { throw "the reference join failed: $($joined.Report)" }
  return $folder
}

# Feeds a recording into a named pipe at a steady pace, while a join in a
# window of its own reads it; returns the longest time one write waited.
function Send-Slowly([System.IO.Pipes.NamedPipeServerStream]$Pipe, [byte[]]$Bytes, [int]$Seconds) {
  $pieces = 10 * $Seconds
  $piece = [int][math]::Ceiling($Bytes.Length / $pieces)
  $longest = 0.0
  for ($at = 0; $at -lt $Bytes.Length; $at += $piece) {
    $count = [math]::Min($piece, $Bytes.Length - $at)
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    try {
      $Pipe.Write($Bytes, $at, $count)
      $Pipe.Flush()
    } catch {
      break  # the join has ended: the window was closed
    }
    $longest = [math]::Max($longest, $watch.Elapsed.TotalSeconds)
    Start-Sleep -Milliseconds 100
  }
  return $longest
}

# A join in a console window of its own, reading a recording of small GOPs
# (one line each) from a pipe that this script feeds.
function Start-WindowJoin([string]$Folder, [string]$Output) {
  $pipeName = 'gopjoin-check-' + [guid]::NewGuid().ToString('N').Substring(0, 8)
  $pipe = New-Object System.IO.Pipes.NamedPipeServerStream($pipeName,
    [System.IO.Pipes.PipeDirection]::Out, 1, [System.IO.Pipes.PipeTransmissionMode]::Byte,
    [System.IO.Pipes.PipeOptions]::None, 65536, 65536)
  $process = Start-Process -FilePath $Gopjoin -ArgumentList @('"' + $Output + '"',
    "\\.\pipe\$pipeName") -WorkingDirectory $Folder -PassThru
  $pipe.WaitForConnection()
  return [pscustomobject]@{ Pipe = $pipe; Process = $process }
}

function New-SmallGops([string]$Folder) {
  $feed = Join-Path $Folder 'feed.m2t'
  & $m2tgen 50 4 $feed 6000000 | Out-Null
  if ($LASTEXITCODE -ne 0) { throw "m2tgen.exe failed: $m2tgen" }
  $joined = Invoke-Gopjoin $Folder @('feed-reference.m2t', 'feed.m2t')
  if ($joined.Status -ne 0) { throw "the reference join failed: $($joined.Report)" }
  return [System.IO.File]::ReadAllBytes($feed)
}

try {
  $refused = ' : not emptied: started from Explorer, which makes the first file the output'

  if (Want 'explorer-drop') {
    $folder = New-Parts 'explorer-drop'
    Copy-Item $Gopjoin $folder
    $before = Bytes-Of (Join-Path $folder 'part1.m2t')
    Start-Process explorer.exe $folder
    Write-Host ''
    Write-Host 'explorer-drop (by hand): Explorer shows the folder of the check. Select part1.m2t and'
    Write-Host 'part2.m2t and drag them onto gopjoin.exe. A console window must open and show'
    Write-Host "  part1.m2t$refused"
    Write-Host '  Press a key to close this window (it closes by itself after a minute).'
    Write-Host 'and stay open until you press a key in it.'
    Read-Host 'Press Enter here once that window has closed' | Out-Null
    $kept = Same-Bytes $before (Bytes-Of (Join-Path $folder 'part1.m2t'))
    $shown = Ask 'Did the window show those two lines and stay open until a key was pressed?'
    Report-Check 'explorer-drop' ($kept -and $shown) "part1.m2t kept: $kept, the window as told: $shown"
  }

  if (Want 'send-to') {
    $folder = New-Parts 'send-to'
    Copy-Item $Gopjoin $folder
    $before = Bytes-Of (Join-Path $folder 'part1.m2t')
    $shortcut = Join-Path ([Environment]::GetFolderPath('SendTo')) 'gopjoin (check).lnk'
    $shell = New-Object -ComObject WScript.Shell
    $link = $shell.CreateShortcut($shortcut)
    $link.TargetPath = Join-Path $folder 'gopjoin.exe'
    $link.Save()
    try {
      Start-Process explorer.exe $folder
      Write-Host ''
      Write-Host 'send-to (by hand): select part1.m2t and part2.m2t, right-click, "Send to",'
      Write-Host '"gopjoin (check)". The window must show the same two lines as explorer-drop and'
      Write-Host 'stay open until you press a key in it.'
      Read-Host 'Press Enter here once that window has closed' | Out-Null
    } finally {
      Remove-Item $shortcut
    }
    $kept = Same-Bytes $before (Bytes-Of (Join-Path $folder 'part1.m2t'))
    $shown = Ask 'Did the window show those two lines and stay open until a key was pressed?'
    Report-Check 'send-to' ($kept -and $shown) "part1.m2t kept: $kept, the window as told: $shown"
  }

  if (Want 'double-click') {
    $folder = Join-Path $work 'double-click'
    New-Item -ItemType Directory -Path $folder | Out-Null
    Copy-Item $Gopjoin $folder
    Start-Process explorer.exe $folder
    Write-Host ''
    Write-Host 'double-click (by hand): double-click gopjoin.exe. Its window must show'
    Write-Host '  This program connects some m2t files per GOP.'
    Write-Host '  usage: [outputfile] [inputfile1] [inputfile2] ...'
    Write-Host '  Press a key to close this window (it closes by itself after a minute).'
    Write-Host 'and stay open until you press a key in it, or a minute has passed.'
    Read-Host 'Press Enter here once that window has closed' | Out-Null
    Report-Check 'double-click' (Ask 'Did it show those lines and stay open?') 'not as told'
  }

  if (Want 'scheduled-task') {
    $folder = New-Parts 'scheduled-task'
    [System.IO.File]::WriteAllBytes((Join-Path $folder 'out.m2t'), [byte[]](1..200))
    $name = 'gopjoin-check-' + [guid]::NewGuid().ToString('N').Substring(0, 8)
    try {
      $action = New-ScheduledTaskAction -Execute $Gopjoin -Argument 'out.m2t part1.m2t part2.m2t' `
        -WorkingDirectory $folder
      Register-ScheduledTask -TaskName $name -Action $action | Out-Null
      $registered = Get-Date
    } catch {
      $name = ''
      Skip-Check 'scheduled-task' "no task could be registered: $_"
    }
    if ($name -ne '') {
      try {
        Start-ScheduledTask -TaskName $name
        # 267011 (0x41303): the task has not run yet
        for ($waited = 0; $waited -lt 120; ++$waited) {
          Start-Sleep -Seconds 1
          $info = Get-ScheduledTaskInfo -TaskName $name
          if ($info.LastTaskResult -ne 267011 -and $info.LastRunTime -ge $registered.AddSeconds(-2) -and
            (Get-ScheduledTask -TaskName $name).State -eq 'Ready') { break }
        }
        $result = (Get-ScheduledTaskInfo -TaskName $name).LastTaskResult
        $joined = Same-Bytes (Bytes-Of (Join-Path $folder 'reference.m2t')) (Bytes-Of (Join-Path $folder 'out.m2t'))
        Report-Check 'scheduled-task' ($result -eq 0 -and $joined) "task result $result, joined: $joined"
      } finally {
        Unregister-ScheduledTask -TaskName $name -Confirm:$false
      }
    }
  }

  if (Want 'shells') {
    $folder = New-Parts 'shells'
    $reference = Bytes-Of (Join-Path $folder 'reference.m2t')
    [System.IO.File]::WriteAllBytes((Join-Path $folder 'out.m2t'), [byte[]](1..200))
    Push-Location $folder
    try {
      $cmdStatus = Invoke-Cmd $folder "`"$Gopjoin`" out.m2t part1.m2t part2.m2t > cmd.log"
      $cmdJoined = Same-Bytes $reference (Bytes-Of (Join-Path $folder 'out.m2t'))
      # the guide's safe line
      & $Gopjoin joined.m2t part1.m2t part2.m2t *> join.log
      $psStatus = $LASTEXITCODE
      $psJoined = Same-Bytes $reference (Bytes-Of (Join-Path $folder 'joined.m2t'))
      $lines = @(Get-Content (Join-Path $folder 'join.log') | Where-Object { $_ -match 'hit GOP Header' })
    } finally {
      Pop-Location
    }
    Report-Check 'shells' ($cmdStatus -eq 0 -and $cmdJoined -and $psStatus -eq 0 -and $psJoined -and
      $lines.Count -gt 0) ("cmd: status $cmdStatus, joined $cmdJoined; PowerShell: status $psStatus, " +
      "joined $psJoined, $($lines.Count) report lines in join.log")
  }

  if (Want 'powershell-append') {
    $folder = New-Parts 'powershell-append'
    Copy-Item (Join-Path $folder 'part2.m2t') (Join-Path $folder 'copy.m2t')
    $before = (Get-Item (Join-Path $folder 'copy.m2t')).Length
    Push-Location $folder
    try {
      & $Gopjoin joined.m2t copy.m2t >> copy.m2t
    } finally {
      Pop-Location
    }
    $after = (Get-Item (Join-Path $folder 'copy.m2t')).Length
    # what the guide warns of: PowerShell writes the file, gopjoin.exe cannot refuse it
    Report-Check 'powershell-append' ($after -gt $before) "copy.m2t kept its $before bytes: the guide's warning is wrong here"
  }

  if (Want 'share') {
    $folder = New-Parts 'share'
    $unc = '\\localhost\' + $folder.Substring(0, 1) + '$' + $folder.Substring(2)
    if (-not (Test-Path -LiteralPath $unc)) {
      Skip-Check 'share' "$unc cannot be reached (the administrative share needs an administrator)"
    } else {
      Copy-Item (Join-Path $folder 'reference.m2t') (Join-Path $folder 'joined.m2t')
      $before = Bytes-Of (Join-Path $folder 'joined.m2t')
      $ok = $true
      $seen = ''
      foreach ($names in @(@("$unc\joined.m2t", "$folder\joined.m2t"), @("$folder\joined.m2t", "$unc\joined.m2t"))) {
        $run = Invoke-Gopjoin $folder $names
        $kept = Same-Bytes $before (Bytes-Of (Join-Path $folder 'joined.m2t'))
        $right = $run.Status -eq 10 -and $run.Report -eq "$($names[1]) : input is the output file`n"
        if (-not ($right -and $kept)) { $ok = $false; $seen += "[$($names -join ' ')] status $($run.Status): $($run.Report) kept: $kept; " }
      }
      Report-Check 'share' $ok $seen
    }
  }

  if (Want 'player-holds') {
    $folder = New-Parts 'player-holds'
    $out = Join-Path $folder 'out.m2t'
    [System.IO.File]::WriteAllBytes($out, [byte[]](1..200))
    $before = Bytes-Of $out
    # a player's view of the file: the file shared for everything, mapped for reading
    $stream = New-Object System.IO.FileStream($out, [System.IO.FileMode]::Open,
      [System.IO.FileAccess]::Read, [System.IO.FileShare]'ReadWrite, Delete')
    $read = [System.IO.MemoryMappedFiles.MemoryMappedFileAccess]::Read
    try {
      # .NET Framework (Windows PowerShell 5.1) asks for a security argument
      $map = [System.IO.MemoryMappedFiles.MemoryMappedFile]::CreateFromFile($stream, $null, 0, $read,
        $null, [System.IO.HandleInheritability]::None, $false)
    } catch {
      $map = [System.IO.MemoryMappedFiles.MemoryMappedFile]::CreateFromFile($stream, $null, 0, $read,
        [System.IO.HandleInheritability]::None, $false)
    }
    $view = $map.CreateViewAccessor(0, 0, $read)
    $held = Invoke-Gopjoin $folder @('out.m2t', 'part1.m2t', 'part2.m2t')
    $kept = Same-Bytes $before (Bytes-Of $out)
    # held for a moment: the run tries again for 2 s
    $report = Join-Path $folder 'moment.txt'
    $process = Start-Process -FilePath $Gopjoin -ArgumentList @('out.m2t', 'part1.m2t', 'part2.m2t') `
      -WorkingDirectory $folder -NoNewWindow -PassThru -RedirectStandardOutput $report
    Start-Sleep -Milliseconds 700
    $view.Dispose()
    $map.Dispose()
    $stream.Dispose()
    $process.WaitForExit()
    $joined = Same-Bytes (Bytes-Of (Join-Path $folder 'reference.m2t')) (Bytes-Of $out)
    Report-Check 'player-holds' ($held.Status -eq 5 -and $held.Report -eq "file is in use : out.m2t`n" -and
      $kept -and $process.ExitCode -eq 0 -and $joined) ("held: status $($held.Status), '$($held.Report)', " +
      "kept $kept; for a moment: status $($process.ExitCode), joined $joined")
  }

  if (Want 'device-names') {
    $folder = New-Parts 'device-names'
    $asOutput = Invoke-Gopjoin $folder @('con.m2t', 'part1.m2t', 'part2.m2t')
    # Windows 10 takes con.m2t for the console, Windows 11 for a file; the
    # folder's own list tells which
    $asFile = @(Get-ChildItem -LiteralPath $folder | Where-Object { $_.Name -eq 'con.m2t' }).Count -gt 0
    $outputRight = ($asOutput.Status -eq 5 -and $asOutput.Report -eq "file cannot create : con.m2t`n") -or
      ($asOutput.Status -eq 0 -and $asFile)
    if ($asFile) { Remove-Item -LiteralPath (Join-Path $folder 'con.m2t') }
    # as an input it must not wait for the keyboard
    $asInput = Invoke-Gopjoin $folder @('joined.m2t', 'part1.m2t', 'con.m2t') 20
    $inputRight = $asInput.Status -eq 10 -and $asInput.Report.EndsWith("file cannot open : con.m2t`n")
    Report-Check 'device-names' ($outputRight -and $inputRight) ("as the output: status " +
      "$($asOutput.Status), '$($asOutput.Report)', a file: $asFile; as an input: status $($asInput.Status)")
  }

  if (Want 'stream') {
    $folder = New-Parts 'stream'
    $before = Bytes-Of (Join-Path $folder 'part1.m2t')
    $run = Invoke-Gopjoin $folder @('part1.m2t:joined', 'part1.m2t')
    $streams = @(Get-Item -LiteralPath (Join-Path $folder 'part1.m2t') -Stream * | ForEach-Object Stream)
    $kept = Same-Bytes $before (Bytes-Of (Join-Path $folder 'part1.m2t'))
    Report-Check 'stream' ($run.Status -eq 10 -and $run.Report -eq "part1.m2t : input is the output file`n" -and
      $streams.Count -eq 1 -and $kept) "status $($run.Status), '$($run.Report)', streams: $($streams -join ' '), kept: $kept"
  }

  if (Want 'standard-error') {
    $folder = New-Parts 'standard-error'
    $name = "caf$([char]0xE9)-$([char]0x416).m2t"
    Copy-Item (Join-Path $folder 'part1.m2t') (Join-Path $folder $name)
    Write-Host ''
    Write-Host "standard-error (by hand): the next lines come from gopjoin.exe on standard error, the"
    Write-Host "output being standard output (cmd's > joined.m2t). They must name $name as"
    Write-Host 'written here, not caf followed by other signs:'
    Invoke-Cmd $folder "`"$Gopjoin`" joined.m2t `"$name`" > joined.m2t" | Out-Null
    Report-Check 'standard-error' (Ask "Did the lines show $name as written?") 'the name was garbled'
  }

  if (Want 'quickedit') {
    $folder = Join-Path $work 'quickedit'
    New-Item -ItemType Directory -Path $folder | Out-Null
    $bytes = New-SmallGops $folder
    Write-Host ''
    Write-Host 'quickedit (by hand): a window opens and shows a line for every GOP for about'
    Write-Host '30 s. Click into it and drag over a few lines to select them (QuickEdit); keep the'
    Write-Host 'selection for 10 s, then press Esc. The check measures whether the join waited.'
    Read-Host 'Press Enter to open the window' | Out-Null
    $join = Start-WindowJoin $folder 'slow.m2t'
    $longest = Send-Slowly $join.Pipe $bytes 30
    $join.Pipe.Dispose()
    $join.Process.WaitForExit()
    $joined = Same-Bytes (Bytes-Of (Join-Path $folder 'feed-reference.m2t')) (Bytes-Of (Join-Path $folder 'slow.m2t'))
    $selected = Ask 'Did you hold a selection in that window for about 10 s?'
    Report-Check 'quickedit' ($selected -and $longest -lt 2 -and $joined -and $join.Process.ExitCode -eq 0) (
      "a write into the pipe waited up to $([math]::Round($longest, 1)) s, joined $joined, " +
      "status $($join.Process.ExitCode), a selection held: $selected")
  }

  if (Want 'close-window') {
    $folder = Join-Path $work 'close-window'
    New-Item -ItemType Directory -Path $folder | Out-Null
    $bytes = New-SmallGops $folder
    Write-Host ''
    Write-Host 'close-window (by hand): a window opens and shows a line for every GOP. Close it'
    Write-Host 'with its X while the lines still come.'
    Read-Host 'Press Enter to open the window' | Out-Null
    $join = Start-WindowJoin $folder 'closed.m2t'
    Send-Slowly $join.Pipe $bytes 30 | Out-Null
    $join.Pipe.Dispose()
    $join.Process.WaitForExit()
    $whole = Test-WholeGops (Bytes-Of (Join-Path $folder 'closed.m2t')) (Bytes-Of (Join-Path $folder 'feed-reference.m2t'))
    Report-Check 'close-window' ($whole -and $join.Process.ExitCode -eq $interrupted) (
      "whole GOPs: $whole, status $($join.Process.ExitCode)")
    if ($SlowInput -ne '') {
      $reference = Join-Path $folder 'slow-reference.m2t'
      Write-Host 'Joining -SlowInput once whole, for the comparison (this may take a while)...'
      $whole = Invoke-Gopjoin $folder @($reference, $SlowInput) 3600
      Write-Host 'close-window (by hand): a window opens and joins -SlowInput. Close it with its X'
      Write-Host 'while it still runs.'
      Read-Host 'Press Enter to open the window' | Out-Null
      $process = Start-Process -FilePath $Gopjoin -ArgumentList @('slow.m2t', ('"' + $SlowInput + '"')) `
        -WorkingDirectory $folder -PassThru
      $process.WaitForExit()
      $cut = Test-WholeGops (Bytes-Of (Join-Path $folder 'slow.m2t')) (Bytes-Of $reference)
      Report-Check 'close-window (slow input)' ($whole.Status -eq 0 -and $cut -and
        $process.ExitCode -eq $interrupted) "whole GOPs: $cut, status $($process.ExitCode)"
    }
  }

  if (Want 'stick-volume') {
    if ($Stick -eq '') {
      Skip-Check 'stick-volume' 'give -Stick with the drive letter of a USB stick whose contents may be lost'
    } else {
      $folder = New-Parts 'stick-volume'
      $letter = $Stick.Substring(0, 1)
      $marker = "$($letter):\gopjoin-check.txt"
      Set-Content -LiteralPath $marker -Value 'the stick is untouched'
      $devices = @("\\.\$($letter):")
      try {
        $devices += "\\.\PhysicalDrive$((Get-Partition -DriveLetter $letter).DiskNumber)"
      } catch {
        Write-Host "the stick's disk number cannot be asked ($_): \\.\$($letter): only"
      }
      $ok = $true
      $seen = ''
      foreach ($device in $devices) {
        $run = Invoke-Gopjoin $folder @($device, 'part1.m2t')
        if (-not ($run.Status -eq 5 -and $run.Report -eq "file cannot create : $device`n")) {
          $ok = $false
          $seen += "$device`: status $($run.Status), '$($run.Report)'; "
        }
      }
      $untouched = (Get-Content -LiteralPath $marker) -eq 'the stick is untouched'
      Remove-Item -LiteralPath $marker
      Report-Check 'stick-volume' ($ok -and $untouched) "$seen the stick's file kept: $untouched"
    }
  }
} finally {
  Remove-Item -Recurse -Force $work -ErrorAction SilentlyContinue
}
# --- The installer (gopjoin-VERSION-windows-ARCH.msi beside this script, as
# tools/release makes it), in what Wine cannot show (tests/msi_test.sh runs
# the rest under Wine). Run from an administrator's PowerShell window; each
# check runs only where the installer is there, and skips saying so.
#   msi-install       msiexec /i /qn: the four files in Program Files\gopjoin
#                     (Program Files (x86) for the 32-bit one on 64-bit
#                     Windows), the folder once at the end of the machine's
#                     PATH, and a new cmd with the machine's PATH (not this
#                     window's old one) in C:\ runs gopjoin by name
#   msi-send-to       (by hand) two parts selected in Explorer, right-click,
#                     "Send to", "Join with gopjoin": a window shows "Joining
#                     2 parts in name order", the report and "Status 0", stays
#                     open until a key; NAME-joined.m2t beside the first part
#                     holds the join, a second time NAME-joined-2.m2t
#   msi-uninstall     msiexec /x /qn: no program folder, no Send to entry, the
#                     machine's PATH exactly as before the install (no ';'
#                     left, which Wine's msiexec leaves), no HKCU\Software\gopjoin
#                     and no entry in Apps & features
$msiFiles = @(Get-ChildItem -Path $PSScriptRoot -Filter 'gopjoin-*-windows-*.msi' -ErrorAction SilentlyContinue)
$msiChecks = @('msi-install', 'msi-send-to', 'msi-uninstall') | Where-Object { Want $_ }
if ($msiChecks.Count -gt 0 -and $msiFiles.Count -ne 1) {
  foreach ($check in $msiChecks) { Skip-Check $check 'no (or more than one) gopjoin-*-windows-*.msi beside this script' }
} elseif ($msiChecks.Count -gt 0) {
  $msi = $msiFiles[0].FullName
  $environmentKey = 'HKLM:\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
  $pathBefore = (Get-Item $environmentKey).GetValue('Path', '', 'DoNotExpandEnvironmentNames')
  $msiWork = Join-Path $env:TEMP ('gopjoin-msi-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
  New-Item -ItemType Directory -Path $msiWork | Out-Null
  try {
    $install = Start-Process msiexec.exe -ArgumentList "/i `"$msi`" /qn" -Wait -PassThru
    $programFolder = @("$env:ProgramFiles\gopjoin", "${env:ProgramFiles(x86)}\gopjoin") |
      Where-Object { $_ -and (Test-Path -LiteralPath $_) } | Select-Object -First 1
    if (Want 'msi-install') {
      $files = if ($programFolder) { (Get-ChildItem -LiteralPath $programFolder -Name | Sort-Object) -join ' ' } else { '' }
      $pathAfter = (Get-Item $environmentKey).GetValue('Path', '', 'DoNotExpandEnvironmentNames')
      $onPath = $pathAfter -eq "$pathBefore;$programFolder\" -or $pathAfter -eq "$pathBefore;$programFolder"
      # a cmd with the environment that Explorer hands a new window once the
      # installer has announced the change: the machine's PATH and the user's
      $oldPath = $env:Path
      $env:Path = [Environment]::GetEnvironmentVariable('Path', 'Machine') + ';' +
        [Environment]::GetEnvironmentVariable('Path', 'User')
      $out = Join-Path $msiWork 'usage.txt'
      try {
        $cmd = Start-Process $env:ComSpec -ArgumentList "/c `"cd /d C:\ & gopjoin > `"$out`"`"" -Wait -PassThru -NoNewWindow
      } finally {
        $env:Path = $oldPath
      }
      $started = $cmd.ExitCode -eq 10 -and (Test-Path $out) -and
        ((Get-Content $out -Raw) -like 'This program connects some m2t files per GOP.*')
      Report-Check 'msi-install' ($install.ExitCode -eq 0 -and $files -eq 'gopjoin-drop.cmd gopjoin.exe LICENSE README.txt' -and $onPath -and $started) `
        "msiexec status $($install.ExitCode), files: $files, PATH: $pathAfter, a new cmd ran gopjoin: $started"
    }
    if (Want 'msi-send-to') {
      $folder = Join-Path $msiWork 'send-to'
      New-Item -ItemType Directory -Path $folder | Out-Null
      & $m2tgen 500 1 (Join-Path $folder 'part1.m2t') 300000 (Join-Path $folder 'part2.m2t') 300000 | Out-Null
      $reference = Invoke-Gopjoin $folder @('reference.m2t', 'part1.m2t', 'part2.m2t')
      Write-Host "msi-send-to (by hand): in $folder select part2.m2t and part1.m2t, right-click,"
      Write-Host '"Send to", "Join with gopjoin". Read the window, then press a key in it.'
      $shown = Ask 'Did the window show "Joining 2 parts in name order", the report and "Status 0", and stay open until the key'
      $joined = Same-Bytes (Bytes-Of (Join-Path $folder 'part1-joined.m2t')) (Bytes-Of (Join-Path $folder 'reference.m2t'))
      Report-Check 'msi-send-to' ($reference.Status -eq 0 -and $shown -and $joined) "the window as told: $shown, part1-joined.m2t the join: $joined"
    }
  } finally {
    $uninstall = Start-Process msiexec.exe -ArgumentList "/x `"$msi`" /qn" -Wait -PassThru
    if (Want 'msi-uninstall') {
      $pathRemoved = (Get-Item $environmentKey).GetValue('Path', '', 'DoNotExpandEnvironmentNames')
      $sendTo = Join-Path ([Environment]::GetFolderPath('SendTo')) 'Join with gopjoin.lnk'
      $entries = @(Get-ItemProperty 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*',
        'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*' -ErrorAction SilentlyContinue |
        Where-Object { $_.DisplayName -eq 'gopjoin' })
      $left = @()
      if ($programFolder -and (Test-Path -LiteralPath $programFolder)) { $left += $programFolder }
      if (Test-Path -LiteralPath $sendTo) { $left += $sendTo }
      if ($pathRemoved -ne $pathBefore) { $left += "PATH: $pathRemoved" }
      if (Test-Path 'HKCU:\Software\gopjoin') { $left += 'HKCU\Software\gopjoin' }
      if ($entries.Count -gt 0) { $left += 'an Apps & features entry' }
      Report-Check 'msi-uninstall' ($uninstall.ExitCode -eq 0 -and $left.Count -eq 0) "msiexec status $($uninstall.ExitCode), left: $($left -join '; ')"
    }
    Remove-Item -Recurse -Force $msiWork -ErrorAction SilentlyContinue
  }
}
# --- end of the installer's checks

if ($script:failures -gt 0) {
  Write-Host "$($script:failures) check(s) failed"
  exit 1
}
Write-Host 'every check run passed'
