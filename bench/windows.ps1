# gopjoin.exe against `copy /b` on Windows itself: how close a join comes to
# a plain binary copy of the same parts. The same comparison as bench/wine,
# for a real Windows and a real disk.
#
#   powershell -ExecutionPolicy Bypass -File windows.ps1 [-Gopjoin gopjoin.exe]
#       [-Pairs 9] [-Folder D:\somewhere] [-Inputs part1.m2t,part2.m2t,...]
#   pwsh -File windows.ps1 ...      (PowerShell 7: the same)
#
# -Inputs is one comma list (-File hands a list over as one string, and a
# session that calls the script may pass an array: both are taken apart at
# the commas, so a name with a comma cannot be given here).
# Copy it to the Windows machine with gopjoin.exe and m2tgen.exe (both in
# build\windows-x64 or build\windows-x86), into one folder. Without
# -Inputs it makes three camcorder-like parts (1 GiB in all, GOPs of about
# 8000 packets) in -Folder (default: the temporary folder) with the m2tgen.exe
# beside gopjoin.exe. It times `gopjoin OUT INPUT...` (report to a file) and
# `cmd /c copy /b INPUT+INPUT+... OUT2` in alternating pairs after a warm-up
# of each, both started the same way, and prints both medians with their
# spread and the median ratio of the pairs. Each run must end with status 0,
# the join must hold the bytes m2tgen says a correct join takes (given
# -Inputs: no more than the inputs), and the copy the inputs' bytes: else
# the script stops with the reason, and prints no figure. Everything it
# makes is deleted at the end; given -Inputs, those are left alone.
param(
  [string]$Gopjoin = (Join-Path $PSScriptRoot 'gopjoin.exe'),
  [int]$Pairs = 9,
  [string]$Folder = $env:TEMP,
  [string[]]$Inputs = @()
)
$ErrorActionPreference = 'Stop'
$Inputs = @($Inputs | ForEach-Object { $_ -split ',' } | ForEach-Object { $_.Trim() } |
    Where-Object { $_ -ne '' })
$Gopjoin = (Resolve-Path -LiteralPath $Gopjoin).Path
$work = Join-Path $Folder ('gopjoin-bench-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
New-Item -ItemType Directory -Path $work | Out-Null

# Starts a program with its standard streams in files and waits for it;
# returns the seconds it took. Start-Process with -NoNewWindow or
# -RedirectStandard* gives a process object whose ExitCode stays $null
# unless its Handle was asked for before it ended, and -Wait does not help
# there in PowerShell 7.4.0 (PowerShell issues 5421, 20400, 20716): the
# handle is asked for at once, and the wait is WaitForExit's. Both streams
# are redirected: PowerShell 7.5.0 hands a child an invalid handle for a
# stream it does not redirect (issue 24986).
function Measure-Run([string]$Program, [string]$Arguments, [string]$Report) {
  $watch = [System.Diagnostics.Stopwatch]::StartNew()
  $process = Start-Process -FilePath $Program -ArgumentList $Arguments -NoNewWindow -PassThru `
    -RedirectStandardOutput $Report -RedirectStandardError "$Report.err"
  $null = $process.Handle
  $process.WaitForExit()
  $seconds = $watch.Elapsed.TotalSeconds
  if ($process.ExitCode -ne 0) {
    throw "$Program ended with status $($process.ExitCode): $(Get-Content -Raw -LiteralPath $Report)"
  }
  return $seconds
}

function Get-Median([double[]]$Values) {
  $sorted = $Values | Sort-Object
  $middle = [int][math]::Floor($sorted.Count / 2)
  if ($sorted.Count % 2) { return $sorted[$middle] }
  return ($sorted[$middle - 1] + $sorted[$middle]) / 2
}

function Format-Spread([double[]]$Values) {
  $sorted = $Values | Sort-Object
  return '{0:N3} ({1:N3}-{2:N3})' -f (Get-Median $Values), $sorted[0], $sorted[-1]
}

try {
  $expected = -1
  if ($Inputs.Count -eq 0) {
    $m2tgen = Join-Path (Split-Path $Gopjoin) 'm2tgen.exe'
    if (-not (Test-Path -LiteralPath $m2tgen)) { throw "m2tgen.exe is not beside gopjoin.exe: $m2tgen" }
    $Inputs = @('part1.m2t', 'part2.m2t', 'part3.m2t') | ForEach-Object { Join-Path $work $_ }
    $sizes = @(400MB, 350MB, 274MB)
    $manifest = & $m2tgen 8000 1 $Inputs[0] $sizes[0] $Inputs[1] $sizes[1] $Inputs[2] $sizes[2]
    if ($LASTEXITCODE -ne 0) { throw "m2tgen.exe failed: $m2tgen" }
    # each line: INPUT FIRST LAST, the bytes a correct join takes
    $expected = 0
    foreach ($line in $manifest) {
      $fields = $line -split ' '
      $expected += [int64]$fields[-1] - [int64]$fields[-2]
    }
  } else {
    $Inputs = @($Inputs | ForEach-Object { (Resolve-Path -LiteralPath $_).Path })
  }
  $inputBytes = [int64]0
  foreach ($part in $Inputs) { $inputBytes += (Get-Item -LiteralPath $part).Length }
  $out = Join-Path $work 'out.m2t'
  $out2 = Join-Path $work 'out2.m2t'
  $report = Join-Path $work 'report.txt'
  $copied = Join-Path $work 'copy.txt'
  $quoted = $Inputs | ForEach-Object { '"' + $_ + '"' }
  $joinArguments = '"' + $out + '" ' + ($quoted -join ' ')
  $copyArguments = '/c copy /b ' + ($quoted -join '+') + ' "' + $out2 + '"'

  $joinTimes = @()
  $copyTimes = @()
  function Invoke-Join {
    Remove-Item $out -ErrorAction SilentlyContinue
    $seconds = Measure-Run $Gopjoin $joinArguments $report
    $length = (Get-Item -LiteralPath $out).Length
    if (($expected -ge 0 -and $length -ne $expected) -or $length -gt $inputBytes) {
      throw "the output holds $length bytes, the expected join $expected (the inputs $inputBytes)"
    }
    Remove-Item $out
    return $seconds
  }
  function Invoke-Copy {
    Remove-Item $out2 -ErrorAction SilentlyContinue
    $seconds = Measure-Run "$env:ComSpec" $copyArguments $copied
    if ((Get-Item -LiteralPath $out2).Length -ne $inputBytes) {
      throw "copy /b made $((Get-Item -LiteralPath $out2).Length) bytes of the inputs' $inputBytes"
    }
    Remove-Item $out2
    return $seconds
  }

  # warm-up: the inputs into the cache, both programs started once
  Invoke-Copy | Out-Null
  Invoke-Join | Out-Null
  for ($pair = 0; $pair -lt $Pairs; ++$pair) {
    # which one goes first alternates, so that a drift of the machine hits both
    if ($pair % 2) {
      $copyTimes += Invoke-Copy
      $joinTimes += Invoke-Join
    } else {
      $joinTimes += Invoke-Join
      $copyTimes += Invoke-Copy
    }
  }
  $ratios = @()
  for ($pair = 0; $pair -lt $Pairs; ++$pair) { $ratios += $joinTimes[$pair] / $copyTimes[$pair] }
  "gopjoin.exe: $Gopjoin"
  "inputs:      $($Inputs.Count) files in $(Split-Path $Inputs[0])"
  "gopjoin.exe  median $(Format-Spread $joinTimes) s"
  "copy /b      median $(Format-Spread $copyTimes) s"
  "ratio        median $(Format-Spread $ratios) over $Pairs pairs"
} finally {
  Remove-Item -Recurse -Force $work
}
