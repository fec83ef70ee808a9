<#
.SYNOPSIS
Fills the bin folder beside VeskVPN with sing-box.exe, xray.exe, tun2socks.exe and wintun.dll from the archives
pinned in packaging\cores.lock.

.DESCRIPTION
Every archive is checked against its SHA-256 before anything is unpacked, only the named member is taken, and the
folder changes only once every file is verified: a refusal leaves it exactly as it was. With CMake 3.25 or later on
PATH this runs packaging\prepare_cores.cmake; otherwise it does the same steps itself.

.EXAMPLE
powershell -ExecutionPolicy Bypass -File scripts\prepare-xray-windows.ps1
powershell -ExecutionPolicy Bypass -File scripts\prepare-xray-windows.ps1 -Bin C:\VeskVPN\bin -From C:\Downloads
#>
[CmdletBinding()]
param(
  # The folder to fill: bin beside the built program by default.
  [string]$Bin = (Join-Path $PSScriptRoot '..\build\windows\bin'),
  # A folder holding the archives already downloaded (by their file names); nothing is downloaded then.
  [string]$From = '',
  [string]$Lock = (Join-Path $PSScriptRoot '..\packaging\cores.lock'),
  # Download each archive from <Mirror>/<archive file name> instead of the lock's address.
  [string]$Mirror = ''
)
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 3

$Tag = 'prepare-xray-windows'
$CMakeScript = Join-Path $PSScriptRoot '..\packaging\prepare_cores.cmake'
$MinimumCMake = [Version]'3.25'
$SafeFileName = '^[A-Za-z0-9][A-Za-z0-9._+-]*$'

# Relative paths are taken from the PowerShell location, as the user typed them.
function Resolve-FullPath([string]$Path) {
  return [IO.Path]::GetFullPath($ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($Path))
}
$Bin = Resolve-FullPath $Bin
$Lock = Resolve-FullPath $Lock
if ($From) { $From = Resolve-FullPath $From }

# 1. CMake runs the portable script when it is new enough.
$cmake = Get-Command cmake -ErrorAction SilentlyContinue
$cmakeVersion = $null
if ($cmake -and ((& $cmake.Source --version | Select-Object -First 1) -match '(\d+\.\d+)')) {
  $cmakeVersion = [Version]$Matches[1]
}
if ($cmakeVersion -and $cmakeVersion -ge $MinimumCMake) {
  $cmakeArgs = @("-DBIN=$Bin", "-DLOCK=$Lock")
  if ($From) { $cmakeArgs += "-DFROM=$From" }
  if ($Mirror) { $cmakeArgs += "-DMIRROR=$Mirror" }
  & $cmake.Source @cmakeArgs -P $CMakeScript
  exit $LASTEXITCODE
}

# 2. Without CMake: the same steps with Get-FileHash and Expand-Archive.
$work = $null

function Refuse([string]$Reason) {
  if ($work -and (Test-Path -LiteralPath $work)) { Remove-Item -LiteralPath $work -Recurse -Force }
  throw "${Tag}: refused $Reason; nothing was placed in $Bin"
}

# True for a member name that is absolute or has a '..' segment.
function Test-UnsafeMember([string]$Name) {
  $n = $Name -replace '\\', '/'
  return ($n -match '^(/|[A-Za-z]:)') -or (($n -split '/') -contains '..')
}

if (-not (Test-Path -LiteralPath $Lock -PathType Leaf)) { Refuse "${Lock}: no such lock file" }
if ((Test-Path -LiteralPath $Bin) -and -not (Test-Path -LiteralPath $Bin -PathType Container)) { Refuse "${Bin}: not a folder" }
$entries = @((Get-Content -LiteralPath $Lock -Raw | ConvertFrom-Json).cores)
if ($entries.Count -eq 0) { Refuse "${Lock}: no `"cores`" list" }
$placed = @()
foreach ($entry in $entries) {
  $archive = ($entry.url -split '/')[-1]
  if ($archive -notmatch $SafeFileName) { Refuse "${Lock}: $($entry.name): the address does not end in an archive file name" }
  if ($entry.sha256 -notmatch '^[0-9a-fA-F]{64}$') { Refuse "${Lock}: $($entry.name): `"sha256`" is not 64 hexadecimal digits" }
  if ((Test-UnsafeMember $entry.member) -or $entry.member -match '[*?\[]') { Refuse "${Lock}: $($entry.name): member $($entry.member) is not a plain relative path" }
  if ($entry.file -notmatch $SafeFileName -or $placed -contains $entry.file) { Refuse "${Lock}: $($entry.name): `"$($entry.file)`" is not a plain, unique file name" }
  $placed += $entry.file
}

# A work folder beside the target, so that the finished folder is renamed into place on the same volume.
$parent = Split-Path -Parent $Bin
New-Item -ItemType Directory -Force -Path $parent | Out-Null
$work = Join-Path $parent ('.{0}.prepare-{1}' -f (Split-Path -Leaf $Bin), [Guid]::NewGuid().ToString('N').Substring(0, 10))
foreach ($sub in 'archives', 'unpacked', 'verified', 'next') { New-Item -ItemType Directory -Path (Join-Path $work $sub) | Out-Null }

[Net.ServicePointManager]::SecurityProtocol = [Net.ServicePointManager]::SecurityProtocol -bor [Net.SecurityProtocolType]::Tls12
$ProgressPreference = 'SilentlyContinue'
Add-Type -AssemblyName System.IO.Compression.FileSystem

for ($index = 0; $index -lt $entries.Count; $index++) {
  $entry = $entries[$index]
  $archive = ($entry.url -split '/')[-1]
  $archivePath = Join-Path $work "archives\$archive"

  if ($From) {
    $source = Join-Path $From $archive
    if (-not (Test-Path -LiteralPath $source -PathType Leaf)) { Refuse "${archive}: not found in $From" }
    Copy-Item -LiteralPath $source -Destination $archivePath
  } else {
    $address = if ($Mirror) { $Mirror.TrimEnd('/') + '/' + $archive } else { $entry.url }
    Write-Host "${Tag}: downloading $archive ($($entry.name) $($entry.version)) from $address"
    try { Invoke-WebRequest -Uri $address -OutFile $archivePath -UseBasicParsing }
    catch { Refuse "${archive}: the download did not complete ($($_.Exception.Message))" }
  }

  $actual = (Get-FileHash -Algorithm SHA256 -LiteralPath $archivePath).Hash.ToLowerInvariant()
  $expected = $entry.sha256.ToLowerInvariant()
  if ($actual -ne $expected) { Refuse "${archive}: SHA-256 mismatch: expected $expected, got $actual" }

  try {
    $zip = [IO.Compression.ZipFile]::OpenRead($archivePath)
    try { $names = @($zip.Entries | ForEach-Object { $_.FullName }) } finally { $zip.Dispose() }
  } catch { Refuse "${archive}: not a readable archive" }
  foreach ($name in $names) {
    if (Test-UnsafeMember $name) { Refuse "${archive}: member $name would land outside the unpack folder" }
  }
  if ($names -cnotcontains $entry.member) { Refuse "${archive}: no member $($entry.member)" }

  $unpackDir = Join-Path $work "unpacked\$index"
  try { Expand-Archive -LiteralPath $archivePath -DestinationPath $unpackDir }
  catch { Refuse "${archive}: cannot be unpacked ($($_.Exception.Message))" }
  $unpacked = Get-Item -LiteralPath (Join-Path $unpackDir $entry.member) -Force -ErrorAction SilentlyContinue
  if (-not $unpacked -or $unpacked.PSIsContainer -or ($unpacked.Attributes -band [IO.FileAttributes]::ReparsePoint)) {
    Refuse "${archive}: member $($entry.member) is not a regular file that unpacks"
  }
  Copy-Item -LiteralPath $unpacked.FullName -Destination (Join-Path $work "verified\$($entry.file)")
  Write-Host "${Tag}: $($entry.name) $($entry.version): $archive verified, $($entry.member) -> $($entry.file)"
}

# 3. Every file is verified: the old folder's files with the new ones over them, swapped in by two renames. A
# folder with a running core in it cannot be renamed, and then nothing changes.
$next = Join-Path $work 'next'
$previous = Join-Path $work 'previous'
if (Test-Path -LiteralPath $Bin) {
  Get-ChildItem -LiteralPath $Bin -Force | Copy-Item -Destination $next -Recurse -Force
}
foreach ($file in $placed) { Copy-Item -LiteralPath (Join-Path $work "verified\$file") -Destination (Join-Path $next $file) -Force }
if (Test-Path -LiteralPath $Bin) {
  try { Move-Item -LiteralPath $Bin -Destination $previous }
  catch { Refuse "${Bin}: the folder cannot be replaced (is a core still running from it?): $($_.Exception.Message)" }
}
try { Move-Item -LiteralPath $next -Destination $Bin }
catch {
  if (Test-Path -LiteralPath $previous) { Move-Item -LiteralPath $previous -Destination $Bin }
  Refuse "${Bin}: the verified files cannot be moved into place: $($_.Exception.Message)"
}
Remove-Item -LiteralPath $work -Recurse -Force
Write-Host "${Tag}: $Bin holds $($placed -join ', ')"
