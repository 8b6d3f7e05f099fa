# Checks of gopjoin.exe that only Windows itself can show: Explorer, the
# console window, shares, scheduled tasks, PowerShell, other programs that
# hold a file, device names and streams. Wine stands in for Windows in the
# project's tests but does none of these as Windows does.
#
#   powershell -ExecutionPolicy Bypass -File windows-checks.ps1 [-Gopjoin gopjoin.exe]
#       [-Only check,...] [-Stick E] [-SlowInput \\server\share\big.m2t]
#       [-NoIdFolder W:\folder]
#   pwsh -File windows-checks.ps1 ...      (PowerShell 7: the same)
#
# Copy it to the Windows machine with gopjoin.exe, gopjoin-drop.cmd and
# m2tgen.exe (in build\windows-x64 or build\windows-x86), into one folder,
# and run it from a PowerShell window (Windows PowerShell 5.1 or PowerShell
# 7). Each check prints PASS or FAIL with what it saw, or SKIP with the
# reason; a check that cannot run (a tool missing, a step that throws) is a
# FAIL that says why, and the next check runs. The status is 1 when a check
# failed or none ran. The checks marked (by hand) tell a person what to do
# and what must show, and wait for them; the others check themselves.
# -Only runs the checks named, as one comma list ("-Only shells,share": -File
# hands a list over as one string); a name that is no check stops the script
# before anything runs. -Stick names the drive letter of a USB stick whose
# contents may be lost, for the check that a disk or a volume is no output
# (run from an elevated prompt, which may open a disk for writing: without
# one the check proves nothing, and says so). -SlowInput names a large
# recording on a share or a slow card, for the check that closing the
# window during a slow join leaves whole GOPs. -NoIdFolder names a folder on
# a file system that gives no file id (FILE_ID_INFO's FileId 0: a WebDAV
# drive, a third-party or virtual file system), where the check writes two
# small files. Everything the checks make is in a fresh folder under the
# temporary folder, deleted at the end (the logoff check's folder stays
# until its second half has run).
#
# The checks, in order, and what each must show:
#   explorer-drop     (by hand) two parts dropped on gopjoin.exe: Explorer
#                     hands over full paths in an order of its own; the
#                     first of them is the output, and it is not emptied:
#                     "FULL PATH : not emptied: a recording that gopjoin did
#                     not write", the window stays open, both parts kept
#   send-to           (by hand) the same through "Send to"
#   double-click      (by hand) gopjoin.exe opened on its own: the usage lines
#                     stay on the screen
#   scheduled-task    a task that runs a join into an existing output (one
#                     gopjoin wrote): task result 0, joined
#   shells            cmd and PowerShell joining into an existing output:
#                     joined; the guide's PowerShell line (*> join.log with
#                     [Console]::OutputEncoding UTF-8) keeps a name outside
#                     ASCII in join.log as typed
#   powershell-append the guide's warning: PowerShell's >> into a part cannot
#                     be refused, and adds the report to that part
#   cmd-redirect      the guide's warning: cmd's > into a part empties it
#                     before gopjoin.exe starts; cmd's >> into a part is
#                     refused, the part kept
#   share             one file named as \\localhost\C$\... and locally: refused
#   no-id             (with -NoIdFolder) on a file system without file ids,
#                     an input named twice, once as the output: "input is the
#                     output file", status 10, the file kept
#   player-holds      an output mapped by another program: "file is in use",
#                     untouched; mapped for a moment: joined
#   device-names      con.m2t as the output and as an input
#   stream            a new stream of an input as the output: refused
#   drop-long         gopjoin-drop.cmd with a name past 260 characters and
#                     with a list of names longer than cmd's 8191
#                     characters: each says why, status 10, nothing written
#   standard-error    (by hand) the report on standard error shows names as typed
#   quickedit         (by hand) a selection held in a classic console window
#                     (conhost, also on Windows 11 where Windows Terminal is
#                     the default) holds neither the join nor its end
#   close-window      (by hand) the window closed during a join from a pipe
#                     (and from -SlowInput): whole GOPs, status 0xC000013A,
#                     the window gone at once after a join that has ended
#   logoff            (by hand, in two halves, each run only when named:
#                     -Only logoff, log off, log on, -Only logoff-after) a
#                     log-off during a join: the output holds the first
#                     GOPs of the join, the last perhaps in part, and
#                     nothing else
#   stick-volume      (with -Stick) the stick's volume and disk, by each
#                     spelling Win32 resolves itself, as the output: "file
#                     cannot create", status 5, the stick untouched
param(
  [string]$Gopjoin = (Join-Path $PSScriptRoot 'gopjoin.exe'),
  [string[]]$Only = @(),
  [string]$Stick = '',
  [string]$SlowInput = '',
  [string]$NoIdFolder = ''
)
$ErrorActionPreference = 'Stop'
$checkNames = @('explorer-drop', 'send-to', 'double-click', 'scheduled-task', 'shells',
  'powershell-append', 'cmd-redirect', 'share', 'no-id', 'player-holds', 'device-names', 'stream',
  'drop-long', 'standard-error', 'quickedit', 'close-window', 'logoff', 'logoff-after',
  'stick-volume')
# powershell -File passes "-Only a,b" as the one string 'a,b'; a session
# that calls the script passes an array. Both are taken apart here.
$Only = @($Only | ForEach-Object { $_ -split ',' } | ForEach-Object { $_.Trim() } |
    Where-Object { $_ -ne '' })
$unknown = @($Only | Where-Object { $checkNames -notcontains $_ })
if ($unknown.Count -gt 0) {
  throw "no such check: $($unknown -join ', '); the checks: $($checkNames -join ', ')"
}
$Gopjoin = (Resolve-Path -LiteralPath $Gopjoin).Path
$tools = Split-Path $Gopjoin
$m2tgen = Join-Path $tools 'm2tgen.exe'
if (-not (Test-Path -LiteralPath $m2tgen)) { throw "m2tgen.exe is not beside gopjoin.exe: $m2tgen" }
$work = Join-Path $env:TEMP ('gopjoin-checks-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
New-Item -ItemType Directory -Path $work | Out-Null
$script:failures = 0
$script:ran = 0
$interrupted = -1073741510  # 0xC000013A, what a console program ended by Ctrl-C or a closed window reports

function Want([string]$Check) {
  # a log-off ends this script too: its two halves run only when named
  if ($Check -like 'logoff*') { return $Only -contains $Check }
  return $Only.Count -eq 0 -or $Only -contains $Check
}

function Report-Check([string]$Check, [bool]$Passed, [string]$Seen) {
  $script:ran += 1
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

# Starts a program and waits for it, at most $TimeoutSeconds; returns its
# status, or 'timed out' (the program is ended then). Start-Process with
# -NoNewWindow or -RedirectStandard* gives a process object whose ExitCode
# stays $null unless its Handle was asked for before it ended, and -Wait
# does not help there in PowerShell 7.4.0 (PowerShell issues 5421, 20400,
# 20716): the handle is asked for at once, and the wait is WaitForExit's.
# Both standard streams go to files: PowerShell 7.5.0 hands a child an
# invalid handle for a stream it does not redirect (issue 24986).
function Start-Waited([string]$Program, [string]$Arguments, [string]$Folder, [string]$Out,
  [string]$Err, [int]$TimeoutSeconds) {
  $process = Start-Process -FilePath $Program -ArgumentList $Arguments -WorkingDirectory $Folder `
    -NoNewWindow -PassThru -RedirectStandardOutput $Out -RedirectStandardError $Err
  $null = $process.Handle
  if (-not $process.WaitForExit($TimeoutSeconds * 1000)) {
    $process.Kill()
    $process.WaitForExit()
    return 'timed out'
  }
  # the no-argument wait also waits for the redirected streams to be written
  $process.WaitForExit()
  if ($null -eq $process.ExitCode) { throw "no status of $Program (Start-Process gave none)" }
  return $process.ExitCode
}

# Runs gopjoin.exe in $Folder with its report in files; returns the status
# and the report (standard output and standard error).
function Invoke-Gopjoin([string]$Folder, [string[]]$Arguments, [int]$TimeoutSeconds = 120) {
  $out = Join-Path $Folder 'report-out.txt'
  $err = Join-Path $Folder 'report-err.txt'
  $quoted = @($Arguments | ForEach-Object { '"' + $_ + '"' }) -join ' '
  $status = Start-Waited $Gopjoin $quoted $Folder $out $err $TimeoutSeconds
  $report = [System.IO.File]::ReadAllText($out) + [System.IO.File]::ReadAllText($err)
  return [pscustomobject]@{ Status = $status; Report = $report.Replace("`r`n", "`n") }
}

# Runs a command line in cmd in $Folder; returns the status. The command
# line reaches cmd as written (no quoting added); what cmd prints goes to
# cmd-out.txt and cmd-err.txt in $Folder.
function Invoke-Cmd([string]$Folder, [string]$CommandLine, [int]$TimeoutSeconds = 120) {
  return Start-Waited $env:ComSpec "/c `"$CommandLine`"" $Folder (Join-Path $Folder 'cmd-out.txt') `
    (Join-Path $Folder 'cmd-err.txt') $TimeoutSeconds
}

# What a file holds, as its length and its SHA-256, read as a stream: a
# file of many GiB is compared without being held in memory. $Length: the
# first that many bytes only. Empty for a file that is not there.
function Get-Fingerprint([string]$Path, [int64]$Length = -1) {
  if (-not (Test-Path -LiteralPath $Path)) { return '' }
  $stream = [System.IO.File]::Open($Path, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read,
    [System.IO.FileShare]'ReadWrite, Delete')
  $hash = [System.Security.Cryptography.SHA256]::Create()
  try {
    if ($Length -lt 0) { $Length = $stream.Length }
    if ($Length -gt $stream.Length) { return "longer than the file ($($stream.Length) bytes)" }
    $block = New-Object byte[] (1MB)
    $left = $Length
    while ($left -gt 0) {
      $count = $stream.Read($block, 0, [int][math]::Min([int64]$block.Length, $left))
      if ($count -le 0) { return 'shorter than its length' }
      $null = $hash.TransformBlock($block, 0, $count, $null, 0)
      $left -= $count
    }
    $null = $hash.TransformFinalBlock($block, 0, 0)
    return "$Length " + [System.BitConverter]::ToString($hash.Hash)
  } finally {
    $hash.Dispose()
    $stream.Dispose()
  }
}

function Same-Bytes([string]$A, [string]$B) {
  $first = Get-Fingerprint $A
  return $first -ne '' -and $first -eq (Get-Fingerprint $B)
}

function Length-Of([string]$Path) {
  if (-not (Test-Path -LiteralPath $Path)) { return -1 }
  return (Get-Item -LiteralPath $Path).Length
}

# Whether the file $Output holds the first whole GOPs of the join
# $Reference: its bytes are the reference's first ones, and it ends where a
# GOP header packet starts (sync byte, sequence header at byte 23) or where
# the join does. With $PartLast, the last GOP may be there in part: the
# output is then only a prefix of the reference.
function Test-WholeGops([string]$Output, [string]$Reference, [switch]$PartLast) {
  $n = Length-Of $Output
  $total = Length-Of $Reference
  if ($n -lt 0 -or $total -lt 0 -or $n -gt $total) { return $false }
  if ((Get-Fingerprint $Output) -ne (Get-Fingerprint $Reference $n)) { return $false }
  if ($n -eq $total -or $PartLast) { return $true }
  $stream = [System.IO.File]::OpenRead($Reference)
  try {
    $null = $stream.Seek($n, [System.IO.SeekOrigin]::Begin)
    $packet = New-Object byte[] 27
    if ($stream.Read($packet, 0, 27) -ne 27) { return $false }
  } finally {
    $stream.Dispose()
  }
  return $packet[0] -eq 0x47 -and $packet[23] -eq 0 -and $packet[24] -eq 0 -and $packet[25] -eq 1 -and
    $packet[26] -eq 0xB3
}

function Ask([string]$Question) {
  $answer = Read-Host "$Question [y/n]"
  return $answer -match '^[yY]'
}

# A folder of the checks with two parts and the join of them.
function New-Parts([string]$Name, [string]$Under = $work) {
  $folder = Join-Path $Under $Name
  New-Item -ItemType Directory -Path $folder | Out-Null
  & $m2tgen 500 1 (Join-Path $folder 'part1.m2t') 300000 (Join-Path $folder 'part2.m2t') 300000 |
    Out-Null
  if ($LASTEXITCODE -ne 0) { throw "m2tgen.exe failed: $m2tgen" }
  $joined = Invoke-Gopjoin $folder @('reference.m2t', 'part1.m2t', 'part2.m2t')
  if ($joined.Status -ne 0) { throw "the reference join failed: status $($joined.Status), $($joined.Report)" }
  return $folder
}

# Feeds the file $Path into a named pipe at a steady pace, a piece at a
# time as it reads it, while a join in a window of its own reads the pipe;
# returns the longest time one write waited.
function Send-Slowly([System.IO.Pipes.NamedPipeServerStream]$Pipe, [string]$Path, [int]$Seconds) {
  $stream = [System.IO.File]::OpenRead($Path)
  try {
    $pieces = 10 * $Seconds
    $piece = [int][math]::Ceiling($stream.Length / $pieces)
    $block = New-Object byte[] $piece
    $longest = 0.0
    while (($count = $stream.Read($block, 0, $piece)) -gt 0) {
      $watch = [System.Diagnostics.Stopwatch]::StartNew()
      try {
        $Pipe.Write($block, 0, $count)
        $Pipe.Flush()
      } catch {
        break  # the join has ended: the window was closed
      }
      $longest = [math]::Max($longest, $watch.Elapsed.TotalSeconds)
      Start-Sleep -Milliseconds 100
    }
  } finally {
    $stream.Dispose()
  }
  return $longest
}

# A join in a console window of its own, reading from a pipe that this
# script feeds. Started through conhost.exe, so that it is a classic
# console window also where Windows Terminal is the default terminal
# (Windows 11), whose selection holds no write.
function Start-WindowJoin([string]$Folder, [string]$Output) {
  $pipeName = 'gopjoin-check-' + [guid]::NewGuid().ToString('N').Substring(0, 8)
  $pipe = New-Object System.IO.Pipes.NamedPipeServerStream($pipeName,
    [System.IO.Pipes.PipeDirection]::Out, 1, [System.IO.Pipes.PipeTransmissionMode]::Byte,
    [System.IO.Pipes.PipeOptions]::None, 65536, 65536)
  $conhost = Join-Path $env:SystemRoot 'System32\conhost.exe'
  $console = Start-Process -FilePath $conhost -ArgumentList ('"' + $Gopjoin + '" "' + $Output +
    '" \\.\pipe\' + $pipeName) -WorkingDirectory $Folder -PassThru
  $pipe.WaitForConnection()
  # the join itself, whose status the checks read: conhost's child
  $name = Split-Path $Gopjoin -Leaf
  $child = @(Get-CimInstance Win32_Process -Filter "ParentProcessId = $($console.Id)" |
      Where-Object { $_.Name -eq $name })
  if ($child.Count -ne 1) { throw "conhost.exe ($($console.Id)) shows no $name as its child" }
  $process = Get-Process -Id $child[0].ProcessId
  $null = $process.Handle
  return [pscustomobject]@{ Pipe = $pipe; Process = $process }
}

# A recording of small GOPs (one report line each), and its join.
function New-SmallGops([string]$Folder) {
  $feed = Join-Path $Folder 'feed.m2t'
  & $m2tgen 50 4 $feed 6000000 | Out-Null
  if ($LASTEXITCODE -ne 0) { throw "m2tgen.exe failed: $m2tgen" }
  $joined = Invoke-Gopjoin $Folder @('feed-reference.m2t', 'feed.m2t')
  if ($joined.Status -ne 0) { throw "the reference join failed: $($joined.Report)" }
  return $feed
}

function Test-Elevated {
  $identity = [System.Security.Principal.WindowsIdentity]::GetCurrent()
  return (New-Object System.Security.Principal.WindowsPrincipal($identity)).IsInRole(
    [System.Security.Principal.WindowsBuiltInRole]::Administrator)
}

# The files of a folder whose name holds `joined`: what a drop made. (.NET,
# which takes a folder's \\?\ name of any length.)
function Get-Joined([string]$Folder) {
  return @([System.IO.Directory]::GetFiles($Folder, '*joined*'))
}

# Runs one check when it is wanted; one that throws fails, saying why, and
# the next one runs.
function Run-Check([string]$Name, [scriptblock]$Body) {
  if (-not (Want $Name)) { return }
  try {
    & $Body
  } catch {
    Report-Check $Name $false "could not run: $($_.Exception.Message)"
  }
}

# What the drop on the program must show: the first name Explorer hands
# over, as a full path, in an order of Explorer's own.
$refused = ' : not emptied: a recording that gopjoin did not write'

function Test-DroppedParts([string]$Check, [string]$Folder) {
  $parts = @('part1.m2t', 'part2.m2t') | ForEach-Object { Join-Path $Folder $_ }
  $before = @($parts | ForEach-Object { Get-Fingerprint $_ })
  Start-Process explorer.exe $Folder
  Write-Host ''
  Write-Host "$Check (by hand): a window must open and show one of these two lines:"
  foreach ($part in $parts) { Write-Host "  $part$refused" }
  Write-Host '  Press a key to close this window (it closes by itself after a minute).'
  Write-Host 'and stay open until you press a key in it.'
  Read-Host 'Press Enter here once that window has closed' | Out-Null
  $kept = ($before[0] -eq (Get-Fingerprint $parts[0])) -and ($before[1] -eq (Get-Fingerprint $parts[1]))
  $made = @(Get-ChildItem -LiteralPath $Folder | Where-Object { $_.Name -notin @('part1.m2t',
        'part2.m2t', 'reference.m2t', 'report-out.txt', 'report-err.txt', 'gopjoin.exe') })
  $shown = Ask 'Did the window show one of those lines, with a full path, and stay open until a key was pressed?'
  Report-Check $Check ($kept -and $made.Count -eq 0 -and $shown) (
    "both parts kept: $kept, files made: $($made.Count), the window as told: $shown")
}

try {
  Run-Check 'explorer-drop' {
    $folder = New-Parts 'explorer-drop'
    Copy-Item $Gopjoin $folder
    Write-Host ''
    Write-Host 'explorer-drop (by hand): Explorer shows the folder of the check. Select part1.m2t and'
    Write-Host 'part2.m2t and drag them onto gopjoin.exe.'
    Test-DroppedParts 'explorer-drop' $folder
  }

  Run-Check 'send-to' {
    $folder = New-Parts 'send-to'
    Copy-Item $Gopjoin $folder
    $shortcut = Join-Path ([Environment]::GetFolderPath('SendTo')) 'gopjoin (check).lnk'
    $shell = New-Object -ComObject WScript.Shell
    $link = $shell.CreateShortcut($shortcut)
    $link.TargetPath = Join-Path $folder 'gopjoin.exe'
    $link.Save()
    try {
      Write-Host ''
      Write-Host 'send-to (by hand): select part1.m2t and part2.m2t, right-click, "Send to",'
      Write-Host '"gopjoin (check)".'
      Test-DroppedParts 'send-to' $folder
    } finally {
      Remove-Item -LiteralPath $shortcut
    }
  }

  Run-Check 'double-click' {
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

  Run-Check 'scheduled-task' {
    $folder = New-Parts 'scheduled-task'
    # an earlier join of gopjoin's own is emptied and joined into
    Copy-Item (Join-Path $folder 'part1.m2t') (Join-Path $folder 'earlier.m2t')
    $earlier = Invoke-Gopjoin $folder @('out.m2t', 'earlier.m2t')
    if ($earlier.Status -ne 0) { throw "the earlier join failed: $($earlier.Report)" }
    $name = 'gopjoin-check-' + [guid]::NewGuid().ToString('N').Substring(0, 8)
    $action = New-ScheduledTaskAction -Execute $Gopjoin -Argument 'out.m2t part1.m2t part2.m2t' `
      -WorkingDirectory $folder
    Register-ScheduledTask -TaskName $name -Action $action | Out-Null
    $registered = Get-Date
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
      $joined = Same-Bytes (Join-Path $folder 'reference.m2t') (Join-Path $folder 'out.m2t')
      Report-Check 'scheduled-task' ($result -eq 0 -and $joined) "task result $result, joined: $joined"
    } finally {
      Unregister-ScheduledTask -TaskName $name -Confirm:$false
    }
  }

  Run-Check 'shells' {
    $folder = New-Parts 'shells'
    $reference = Join-Path $folder 'reference.m2t'
    $name = "caf$([char]0xE9)-$([char]0x416).m2t"
    Copy-Item (Join-Path $folder 'part1.m2t') (Join-Path $folder $name)
    Copy-Item $reference (Join-Path $folder 'out.m2t')
    $cmdStatus = Invoke-Cmd $folder "`"$Gopjoin`" out.m2t part1.m2t part2.m2t > cmd.log"
    $cmdJoined = Same-Bytes $reference (Join-Path $folder 'out.m2t')
    # the guide's safe line, in this session
    $encoding = [Console]::OutputEncoding
    Push-Location $folder
    try {
      [Console]::OutputEncoding = [System.Text.Encoding]::UTF8
      & $Gopjoin joined.m2t $name part2.m2t *> join.log
      $psStatus = $LASTEXITCODE
    } finally {
      [Console]::OutputEncoding = $encoding
      Pop-Location
    }
    $psJoined = Same-Bytes $reference (Join-Path $folder 'joined.m2t')
    # Windows PowerShell 5.1 writes join.log in UTF-16, PowerShell 7 in
    # UTF-8; Get-Content reads both
    $lines = @(Get-Content -LiteralPath (Join-Path $folder 'join.log') |
        Where-Object { $_ -match 'hit GOP Header' })
    $named = @($lines | Where-Object { $_.StartsWith("$name : ") })
    Report-Check 'shells' ($cmdStatus -eq 0 -and $cmdJoined -and $psStatus -eq 0 -and $psJoined -and
      $lines.Count -gt 0 -and $named.Count -gt 0) ("cmd: status $cmdStatus, joined $cmdJoined; " +
      "PowerShell: status $psStatus, joined $psJoined, $($lines.Count) report lines in join.log, " +
      "$($named.Count) of them naming $name as typed")
  }

  Run-Check 'powershell-append' {
    $folder = New-Parts 'powershell-append'
    Copy-Item (Join-Path $folder 'part2.m2t') (Join-Path $folder 'copy.m2t')
    $before = Length-Of (Join-Path $folder 'copy.m2t')
    Push-Location $folder
    try {
      & $Gopjoin joined.m2t copy.m2t >> copy.m2t
    } finally {
      Pop-Location
    }
    $after = Length-Of (Join-Path $folder 'copy.m2t')
    # what the guide warns of: PowerShell writes the file, gopjoin.exe cannot refuse it
    Report-Check 'powershell-append' ($after -gt $before) "copy.m2t kept its $before bytes: the guide's warning is wrong here"
  }

  Run-Check 'cmd-redirect' {
    $folder = New-Parts 'cmd-redirect'
    Copy-Item (Join-Path $folder 'part2.m2t') (Join-Path $folder 'emptied.m2t')
    Copy-Item (Join-Path $folder 'part2.m2t') (Join-Path $folder 'appended.m2t')
    $appendedBefore = Get-Fingerprint (Join-Path $folder 'appended.m2t')
    # > empties the part before gopjoin.exe starts: the guide's warning
    $emptying = Invoke-Cmd $folder "`"$Gopjoin`" o1.m2t emptied.m2t > emptied.m2t"
    $emptied = Length-Of (Join-Path $folder 'emptied.m2t')
    # >> is refused before anything is written
    $appending = Invoke-Cmd $folder "`"$Gopjoin`" o2.m2t appended.m2t >> appended.m2t"
    $kept = $appendedBefore -eq (Get-Fingerprint (Join-Path $folder 'appended.m2t'))
    Report-Check 'cmd-redirect' ($emptying -ne 0 -and $emptied -eq 0 -and $appending -eq 10 -and $kept) (
      "> : status $emptying, the part now $emptied bytes (the guide says cmd emptied it); " +
      ">> : status $appending, the part kept: $kept")
  }

  Run-Check 'share' {
    $folder = New-Parts 'share'
    $unc = '\\localhost\' + $folder.Substring(0, 1) + '$' + $folder.Substring(2)
    if (-not (Test-Path -LiteralPath $unc)) {
      Skip-Check 'share' "$unc cannot be reached (the administrative share needs an administrator)"
      return
    }
    Copy-Item (Join-Path $folder 'reference.m2t') (Join-Path $folder 'joined.m2t')
    $before = Get-Fingerprint (Join-Path $folder 'joined.m2t')
    $ok = $true
    $seen = ''
    foreach ($names in @(@("$unc\joined.m2t", "$folder\joined.m2t"), @("$folder\joined.m2t", "$unc\joined.m2t"))) {
      $run = Invoke-Gopjoin $folder $names
      $kept = $before -eq (Get-Fingerprint (Join-Path $folder 'joined.m2t'))
      $right = $run.Status -eq 10 -and $run.Report -eq "$($names[1]) : input is the output file`n"
      if (-not ($right -and $kept)) { $ok = $false; $seen += "[$($names -join ' ')] status $($run.Status): $($run.Report) kept: $kept; " }
    }
    Report-Check 'share' $ok $seen
  }

  Run-Check 'no-id' {
    if ($NoIdFolder -eq '') {
      Skip-Check 'no-id' 'give -NoIdFolder with a folder on a file system that gives no file id'
      return
    }
    $folder = Join-Path $NoIdFolder ('gopjoin-check-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
    New-Item -ItemType Directory -Path $folder | Out-Null
    try {
      $parts = New-Parts 'no-id'
      Copy-Item (Join-Path $parts 'part1.m2t') (Join-Path $folder 'a.m2t')
      Copy-Item (Join-Path $parts 'part2.m2t') (Join-Path $folder 'b.m2t')
      # what the file system answers: fsutil prints the file id, 0 where it has none
      try {
        $id = (& fsutil file queryFileID (Join-Path $folder 'a.m2t') 2>&1 | Out-String).Trim()
      } catch {
        $id = "not asked: $($_.Exception.Message)"
      }
      $before = Get-Fingerprint (Join-Path $folder 'a.m2t')
      $a = Join-Path $folder 'a.m2t'
      $run = Invoke-Gopjoin $folder @($a, $a, (Join-Path $folder 'b.m2t'))
      $kept = $before -eq (Get-Fingerprint $a)
      Report-Check 'no-id' ($run.Status -eq 10 -and $run.Report -eq "$a : input is the output file`n" -and
        $kept) "status $($run.Status), '$($run.Report)', a.m2t kept: $kept (fsutil: $id)"
    } finally {
      Remove-Item -Recurse -Force -LiteralPath $folder -ErrorAction SilentlyContinue
    }
  }

  Run-Check 'player-holds' {
    $folder = New-Parts 'player-holds'
    $out = Join-Path $folder 'out.m2t'
    # an earlier join of gopjoin's own, which a run may empty
    Copy-Item (Join-Path $folder 'reference.m2t') $out
    $before = Get-Fingerprint $out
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
    $kept = $before -eq (Get-Fingerprint $out)
    # held for a moment: the run tries again for 2 s
    $process = Start-Process -FilePath $Gopjoin -ArgumentList 'out.m2t part1.m2t part2.m2t' `
      -WorkingDirectory $folder -NoNewWindow -PassThru -RedirectStandardOutput (Join-Path $folder 'moment.txt') `
      -RedirectStandardError (Join-Path $folder 'moment-err.txt')
    $null = $process.Handle
    Start-Sleep -Milliseconds 700
    $view.Dispose()
    $map.Dispose()
    $stream.Dispose()
    $process.WaitForExit()
    $joined = Same-Bytes (Join-Path $folder 'reference.m2t') $out
    Report-Check 'player-holds' ($held.Status -eq 5 -and $held.Report -eq "file is in use : out.m2t`n" -and
      $kept -and $process.ExitCode -eq 0 -and $joined) ("held: status $($held.Status), '$($held.Report)', " +
      "kept $kept; for a moment: status $($process.ExitCode), joined $joined")
  }

  Run-Check 'device-names' {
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

  Run-Check 'stream' {
    $folder = New-Parts 'stream'
    $before = Get-Fingerprint (Join-Path $folder 'part1.m2t')
    $run = Invoke-Gopjoin $folder @('part1.m2t:joined', 'part1.m2t')
    $streams = @(Get-Item -LiteralPath (Join-Path $folder 'part1.m2t') -Stream * | ForEach-Object Stream)
    $kept = $before -eq (Get-Fingerprint (Join-Path $folder 'part1.m2t'))
    Report-Check 'stream' ($run.Status -eq 10 -and $run.Report -eq "part1.m2t : input is the output file`n" -and
      $streams.Count -eq 1 -and $kept) "status $($run.Status), '$($run.Report)', streams: $($streams -join ' '), kept: $kept"
  }

  Run-Check 'drop-long' {
    $script = Join-Path $tools 'gopjoin-drop.cmd'
    if (-not (Test-Path -LiteralPath $script)) { throw "gopjoin-drop.cmd is not beside gopjoin.exe" }
    $folder = Join-Path $work 'drop-long'
    New-Item -ItemType Directory -Path $folder | Out-Null
    Copy-Item $Gopjoin, $script $folder
    $parts = New-Parts 'drop-long-parts'
    # Explorer's command line for files dropped on a script: each a full
    # path, in quotes where it holds a space
    function Invoke-Drop([string[]]$Dropped) {
      $names = @($Dropped | ForEach-Object { if ($_.Contains(' ')) { '"' + $_ + '"' } else { $_ } }) -join ' '
      $out = Join-Path $folder 'window.txt'
      $process = Start-Process -FilePath $env:ComSpec -ArgumentList ("/c `"`"$folder\gopjoin-drop.cmd`" $names`"") `
        -WorkingDirectory $folder -NoNewWindow -PassThru -RedirectStandardOutput $out `
        -RedirectStandardError (Join-Path $folder 'window-err.txt') -RedirectStandardInput (Join-Path $folder 'keys.txt')
      $null = $process.Handle
      $process.WaitForExit()
      return [pscustomobject]@{ Status = $process.ExitCode; Window = [System.IO.File]::ReadAllText($out) }
    }
    [System.IO.File]::WriteAllText((Join-Path $folder 'keys.txt'), "`r`n")
    # one name past MAX_PATH: a folder's name and the part's, 130 characters
    # each (.NET takes the \\?\ form for paths this long)
    $deep = '\\?\' + (Join-Path $folder ('d' * 130))
    $null = [System.IO.Directory]::CreateDirectory($deep)
    $long = $deep + '\' + ('p' * 130) + '.m2t'
    [System.IO.File]::Copy((Join-Path $parts 'part1.m2t'), $long)
    $one = Invoke-Drop @($long.Substring(4))
    $oneRight = $one.Status -eq 10 -and $one.Window.Contains('This name is too long for cmd') -and
      (Get-Joined $deep).Count -eq 0 -and (Get-Joined $folder).Count -eq 0
    # Names that cmd takes on the line it starts the script with (under its
    # 8191 characters, about 8100 here), but that are too long together for
    # the line that would run gopjoin.exe, which adds the new file's name:
    # cmd would cut that line. Each name is a full path of about 206.
    $base = Join-Path $folder 'gopjoin-drop.cmd'
    $many = @()
    $line = "/c `"`"$base`"`"".Length
    for ($index = 10; $line -lt 8000; ++$index) {
      # a name of about 206 characters while it fits under 8150, then short ones
      $stem = if ($line + 208 -le 8150) { 'm' * (200 - $parts.Length) } else { 'f' }
      $name = Join-Path $parts ($stem + "$index.m2t")
      Copy-Item (Join-Path $parts 'part1.m2t') $name
      $many += $name
      $line += $name.Length + 1
    }
    $list = Invoke-Drop $many
    $listRight = $list.Status -eq 10 -and $list.Window.Contains('too long together for one command') -and
      (Get-Joined $parts).Count -eq 0
    # so many that cmd cannot even start the script: nothing is written
    $more = $many + @($many | Select-Object -First 5 | ForEach-Object {
        $copy = $_ -replace '\.m2t$', '-more.m2t'
        Copy-Item $_ $copy
        $copy
      })
    $tooMany = Invoke-Drop $more
    $tooManyRight = $tooMany.Status -ne 0 -and (Get-Joined $parts).Count -eq 0
    Report-Check 'drop-long' ($oneRight -and $listRight -and $tooManyRight) ("a long name: status " +
      "$($one.Status), window: $($one.Window.Trim() -replace '\s+', ' '); a long list ($line characters): " +
      "status $($list.Status), window: $($list.Window.Trim() -replace '\s+', ' '); a longer one: status " +
      "$($tooMany.Status), nothing joined: $((Get-Joined $parts).Count -eq 0)")
  }

  Run-Check 'standard-error' {
    $folder = New-Parts 'standard-error'
    $name = "caf$([char]0xE9)-$([char]0x416).m2t"
    Copy-Item (Join-Path $folder 'part1.m2t') (Join-Path $folder $name)
    Write-Host ''
    Write-Host "standard-error (by hand): the next lines come from gopjoin.exe on standard error, the"
    Write-Host "output being standard output (cmd's > joined.m2t). They must name $name as"
    Write-Host 'written here, not caf followed by other signs:'
    # in this console: standard error is not redirected here
    $process = Start-Process -FilePath $env:ComSpec -ArgumentList "/c `"`"$Gopjoin`" joined.m2t `"$name`" > joined.m2t`"" `
      -WorkingDirectory $folder -NoNewWindow -PassThru
    $null = $process.Handle
    $process.WaitForExit()
    Report-Check 'standard-error' ($process.ExitCode -eq 0 -and (Ask "Did the lines show $name as written?")) (
      "status $($process.ExitCode), or the name was garbled")
  }

  Run-Check 'quickedit' {
    $folder = Join-Path $work 'quickedit'
    New-Item -ItemType Directory -Path $folder | Out-Null
    $feed = New-SmallGops $folder
    $quickEdit = (Get-ItemProperty -Path 'HKCU:\Console' -Name QuickEdit -ErrorAction SilentlyContinue)
    Set-ItemProperty -Path 'HKCU:\Console' -Name QuickEdit -Value 1 -Type DWord
    try {
      Write-Host ''
      Write-Host 'quickedit (by hand): a classic console window opens and shows a line for every GOP'
      Write-Host 'for about 30 s. Click into it and drag over a few lines to select them (QuickEdit);'
      Write-Host 'keep the selection for 10 s, then press Esc. Then, before the lines end, select'
      Write-Host 'again and keep holding that selection: the window must close by itself within'
      Write-Host 'a few seconds after the lines end, the selection still held.'
      Read-Host 'Press Enter to open the window' | Out-Null
      $join = Start-WindowJoin $folder 'slow.m2t'
      $longest = Send-Slowly $join.Pipe $feed 30
      $join.Pipe.Dispose()
      $watch = [System.Diagnostics.Stopwatch]::StartNew()
      $ended = $join.Process.WaitForExit(20000)
      $end = $watch.Elapsed.TotalSeconds
    } finally {
      if ($null -ne $quickEdit) {
        Set-ItemProperty -Path 'HKCU:\Console' -Name QuickEdit -Value $quickEdit.QuickEdit -Type DWord
      } else {
        Remove-ItemProperty -Path 'HKCU:\Console' -Name QuickEdit
      }
    }
    $joined = Same-Bytes (Join-Path $folder 'feed-reference.m2t') (Join-Path $folder 'slow.m2t')
    $selected = Ask 'Did you hold a selection for about 10 s, and another one until the window closed?'
    Report-Check 'quickedit' ($selected -and $longest -lt 2 -and $ended -and $end -lt 5 -and $joined -and
      $join.Process.ExitCode -eq 0) ("a write into the pipe waited up to $([math]::Round($longest, 1)) s, " +
      "the join ended $([math]::Round($end, 1)) s after its input (ended: $ended), joined $joined, " +
      "status $($join.Process.ExitCode), the selections held: $selected")
  }

  Run-Check 'close-window' {
    $folder = Join-Path $work 'close-window'
    New-Item -ItemType Directory -Path $folder | Out-Null
    $feed = New-SmallGops $folder
    Write-Host ''
    Write-Host 'close-window (by hand): a window opens and shows a line for every GOP. Close it'
    Write-Host 'with its X while the lines still come.'
    Read-Host 'Press Enter to open the window' | Out-Null
    $join = Start-WindowJoin $folder 'closed.m2t'
    Send-Slowly $join.Pipe $feed 30 | Out-Null
    $join.Pipe.Dispose()
    $join.Process.WaitForExit()
    $whole = Test-WholeGops (Join-Path $folder 'closed.m2t') (Join-Path $folder 'feed-reference.m2t')
    Report-Check 'close-window' ($whole -and $join.Process.ExitCode -eq $interrupted) (
      "whole GOPs: $whole, status $($join.Process.ExitCode)")
    # a run that has ended holds its window open for reading: closing it then
    # is immediate, the handler waits for no run
    Write-Host 'close-window (by hand): a window opens, joins two parts and asks for a key. Close'
    Write-Host 'it with its X instead: it must be gone at once, not after seconds.'
    Read-Host 'Press Enter to open the window' | Out-Null
    $parts = New-Parts 'close-window-held'
    $conhost = Join-Path $env:SystemRoot 'System32\conhost.exe'
    $held = Start-Process -FilePath $conhost -ArgumentList ('"' + $Gopjoin + '" held.m2t part1.m2t part2.m2t') `
      -WorkingDirectory $parts -PassThru
    $null = $held.Handle
    $held.WaitForExit()
    Report-Check 'close-window (held window)' (Ask 'Was the window gone at once when closed?') 'it took seconds'
    if ($SlowInput -ne '') {
      $reference = Join-Path $folder 'slow-reference.m2t'
      Write-Host 'Joining -SlowInput once whole, for the comparison (this may take a while)...'
      $whole = Invoke-Gopjoin $folder @($reference, $SlowInput) 3600
      Write-Host 'close-window (by hand): a window opens and joins -SlowInput. Close it with its X'
      Write-Host 'while it still runs.'
      Read-Host 'Press Enter to open the window' | Out-Null
      $process = Start-Process -FilePath $conhost -ArgumentList ('"' + $Gopjoin + '" slow.m2t "' + $SlowInput + '"') `
        -WorkingDirectory $folder -PassThru
      $null = $process.Handle
      $process.WaitForExit()
      $cut = Test-WholeGops (Join-Path $folder 'slow.m2t') $reference
      Report-Check 'close-window (slow input)' ($whole.Status -eq 0 -and $cut) "whole GOPs: $cut"
    }
  }

  # Log-off ends every program of the session, this script too: the check
  # has two halves. The first starts a join in a window of its own from a
  # slow pipe, in a folder that stays, and asks for the log-off; the second
  # (-Only logoff-after, after logging on again) compares the output with
  # the join of the whole feed.
  $logoffFolder = Join-Path $env:LOCALAPPDATA 'gopjoin-checks-logoff'
  Run-Check 'logoff' {
    if (Test-Path -LiteralPath $logoffFolder) { Remove-Item -Recurse -Force -LiteralPath $logoffFolder }
    New-Item -ItemType Directory -Path $logoffFolder | Out-Null
    $feed = New-SmallGops $logoffFolder
    Write-Host ''
    Write-Host 'logoff (by hand): a window opens and shows a line for every GOP, for about 5'
    Write-Host 'minutes. While the lines come, log off (Start, your name, Sign out). Log on again'
    Write-Host 'and run this script with -Only logoff-after: it must PASS.'
    Read-Host 'Press Enter to open the window' | Out-Null
    $join = Start-WindowJoin $logoffFolder 'logoff.m2t'
    Send-Slowly $join.Pipe $feed 300 | Out-Null
    $join.Pipe.Dispose()
    $join.Process.WaitForExit()
    Report-Check 'logoff' $false 'the join ended before a log-off: log off while the lines come'
  }
  Run-Check 'logoff-after' {
    $output = Join-Path $logoffFolder 'logoff.m2t'
    if (-not (Test-Path -LiteralPath $output)) { throw "no join of the first half: $output (run -Only logoff first)" }
    # ended at once at log-off: the GOPs written, the last perhaps in part
    $prefix = Test-WholeGops $output (Join-Path $logoffFolder 'feed-reference.m2t') -PartLast
    $length = Length-Of $output
    Report-Check 'logoff-after' ($prefix -and $length -gt 0) "the output's $length bytes begin the join: $prefix"
    Remove-Item -Recurse -Force -LiteralPath $logoffFolder
  }

  Run-Check 'stick-volume' {
    if ($Stick -eq '') {
      Skip-Check 'stick-volume' 'give -Stick with the drive letter of a USB stick whose contents may be lost'
      return
    }
    if (-not (Test-Elevated)) {
      Write-Host 'stick-volume: not an elevated prompt: a disk does not open for writing, and the check proves little'
    }
    $folder = New-Parts 'stick-volume'
    $letter = $Stick.Substring(0, 1)
    $marker = "$($letter):\gopjoin-check.txt"
    Set-Content -LiteralPath $marker -Value 'the stick is untouched'
    $disk = (Get-Partition -DriveLetter $letter).DiskNumber
    # the volume and the disk, as typed and as Win32 resolves them itself
    # ("File path formats": .. stops only at the \\.\ root)
    $devices = @("\\.\$($letter):", "\\.\C:\..\$($letter):", "\\.\PhysicalDrive$disk",
      "\\.\C:\..\PhysicalDrive$disk", "\\?\GLOBALROOT\GLOBAL??\PhysicalDrive$disk",
      "\\?\GLOBALROOT\Device\Harddisk$disk\Partition0")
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
if ($script:ran -eq 0) {
  Write-Host 'no check ran'
  exit 1
}
Write-Host "every check run passed ($($script:ran))"
