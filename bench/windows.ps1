# gopjoin.exe against `copy /b` on Windows itself: how close a join comes to
# a plain binary copy of the same parts. The same comparison as bench/wine,
# for a real Windows and a real disk.
#
#   powershell -ExecutionPolicy Bypass -File windows.ps1 [-Gopjoin gopjoin.exe]
#       [-Pairs 9] [-Folder D:\somewhere] [-Inputs part1.m2t,part2.m2t,...]
#
# Copy it to the Windows machine with gopjoin.exe and m2tgen.exe (both in
# build\windows-x64 or build\windows-x86), into one folder. Without
# -Inputs it makes three camcorder-like parts (1 GiB in all, GOPs of about
# 8000 packets) in -Folder (default: the temporary folder) with the m2tgen.exe
# beside gopjoin.exe. It times `gopjoin OUT INPUT...` (report to a file) and
# `cmd /c copy /b INPUT+INPUT+... OUT2` in alternating pairs after a warm-up
# of each, both started the same way, and prints both medians with their
# spread and the median ratio of the pairs. Everything it makes is deleted
# at the end; given -Inputs, those are left alone.
param(
  [string]$Gopjoin = (Join-Path $PSScriptRoot 'gopjoin.exe'),
  [int]$Pairs = 9,
  [string]$Folder = $env:TEMP,
  [string[]]$Inputs = @()
)
$ErrorActionPreference = 'Stop'
$Gopjoin = (Resolve-Path $Gopjoin).Path
$work = Join-Path $Folder ('gopjoin-bench-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
New-Item -ItemType Directory -Path $work | Out-Null

# Starts a program with its standard output in a file and waits for it;
# returns the seconds it took.
function Measure-Run([string]$Program, [string]$Arguments, [string]$Report) {
  $time = Measure-Command {
    $script:finished = Start-Process -FilePath $Program -ArgumentList $Arguments -NoNewWindow `
      -Wait -PassThru -RedirectStandardOutput $Report
  }
  if ($script:finished.ExitCode -ne 0) {
    throw "$Program ended with status $($script:finished.ExitCode)"
  }
  return $time.TotalSeconds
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
    $Inputs = $Inputs | ForEach-Object { (Resolve-Path $_).Path }
  }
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
    if ($expected -ge 0 -and (Get-Item $out).Length -ne $expected) {
      throw "the output holds $((Get-Item $out).Length) bytes, the expected join $expected"
    }
    Remove-Item $out
    return $seconds
  }
  function Invoke-Copy {
    Remove-Item $out2 -ErrorAction SilentlyContinue
    $seconds = Measure-Run "$env:ComSpec" $copyArguments $copied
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
