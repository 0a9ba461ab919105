# Morrowdesk install script (simulated environment). Outcome: @OUTCOME@
# Served by the sim's HTTP server as <base>/install/<outcome>/install.ps1[?query], with the
# values between @ marks filled in, and run by PowerShell from the installer's command:
#   & ([scriptblock]::Create((irm 'URL'))) [-BrandName '...'] [-CommandName '...']
# Its work in the distribution goes through wsl; its exit code is the installation's.
param([string]$BrandName, [string]$CommandName)

$ErrorActionPreference = 'Stop'
$Outcome = '@OUTCOME@'
$ScriptUrl = '@URL@'
$Lines = @LINES@
$PauseMs = @PAUSE_MS@
$NoiseLines = @N@
$InstallAfterNoise = $@INSTALL@

# Text for native programs' standard input: UTF-8 without a byte order mark (the installer's
# command sets one with a mark, which would end up in front of the payload's first line).
$OutputEncoding = [System.Text.UTF8Encoding]::new($false)

# The morrowdesk command put into the distribution.
$Payload = @'
@PAYLOAD@
'@

function Write-Out([string]$Text) { [Console]::Out.Write($Text) }
function Write-Line([string]$Text) { [Console]::Out.Write($Text + "`n") }
function Write-ErrorLine([string]$Text) { [Console]::Error.Write($Text + "`n") }

# Tells the sim's powershell stand-in what this run was given (for its record of the run).
if ($env:MORROWDESK_SIM_REPORT) {
  $report = [ordered]@{
    url     = $ScriptUrl
    brand   = if ($PSBoundParameters.ContainsKey('BrandName')) { $BrandName } else { $null }
    command = if ($PSBoundParameters.ContainsKey('CommandName')) { $CommandName } else { $null }
  }
  [IO.File]::WriteAllText($env:MORROWDESK_SIM_REPORT, (ConvertTo-Json -InputObject $report -Compress))
}

# Where the installer keeps HKEY_CURRENT_USER\Software\Morrowdesk\Install on this side.
function Get-InstallKey {
  $root = $env:MORROWDESK_REGISTRY_DIR
  if (-not $root) {
    $data = if ($env:XDG_DATA_HOME) { $env:XDG_DATA_HOME } else { Join-Path $HOME '.local/share' }
    $root = Join-Path $data 'morrowdesk/registry'
  }
  Join-Path $root 'HKEY_CURRENT_USER/Software/Morrowdesk/Install'
}

# Writes the install phase all at once, without a line end.
function Set-InstallPhase([string]$Phase) {
  $key = Get-InstallKey
  [void][IO.Directory]::CreateDirectory($key)
  $tmp = Join-Path $key ".InstallPhase.tmp.$PID"
  [IO.File]::WriteAllText($tmp, $Phase)
  [IO.File]::Move($tmp, (Join-Path $key 'InstallPhase'), $true)
}

function Get-InstallPhase {
  $path = Join-Path (Get-InstallKey) 'InstallPhase'
  if (-not (Test-Path -LiteralPath $path -PathType Leaf)) { return $null }
  [IO.File]::ReadAllText($path)
}

# Puts the morrowdesk command into the Ubuntu distribution (root's ~/.local/bin, made
# visible to shells through a PATH line in ~/.bashrc).
$InstallSteps = @'
set -e
mkdir -p "$HOME/.local/bin"
cat > "$HOME/.local/bin/.morrowdesk.new"
chmod 755 "$HOME/.local/bin/.morrowdesk.new"
mv -f "$HOME/.local/bin/.morrowdesk.new" "$HOME/.local/bin/morrowdesk"
touch "$HOME/.bashrc"
grep -qxF "$1" "$HOME/.bashrc" || printf "%s\n" "$1" >> "$HOME/.bashrc"
mkdir -p "$HOME/.kestro"
'@

function Install-Morrowdesk([switch]$Quiet) {
  if (-not $Quiet) { Write-Line 'Installing Morrowdesk into WSL (Ubuntu)...' }
  $Payload | wsl -d Ubuntu -u root -- bash -c $InstallSteps md-install 'export PATH="$HOME/.local/bin:$PATH"'
  if ($LASTEXITCODE -ne 0) {
    Write-ErrorLine 'error: could not install Morrowdesk into WSL'
    exit 1
  }
  if (-not $Quiet) { Write-Line 'Morrowdesk installed.' }
}

# Many lines of the kinds of output installers print, written by a small generator so that
# they come as fast as a real installer's.
$NoiseGenerator = @'
import sys
n = int(sys.argv[1])
out = sys.stdout.buffer
parts = []
for i in range(n):
    k = i % 8
    if k == 0:
        parts.append(b"\x1b[1;32m==>\x1b[0m Step %d: unpacking \x1b[36mpackage-%d\x1b[0m\n" % (i, i))
    elif k == 1:
        parts.append(b"Downloading... %d%%\r" % (i % 100))
    elif k == 2:
        parts.append(b"========================================\n")
    elif k == 3:
        parts.append(b"#################### %d%%\n" % (i % 100))
    elif k == 4:
        parts.append(b"Setting up libfoo-%d (1.2.%d) ...\r\n" % (i, i))
    elif k == 5:
        parts.append(b"---- ----\n")
    elif k == 6:
        parts.append(b"\x1b[33mwarning:\x1b[0m deprecated option in line %d\n" % i)
    else:
        parts.append(b"Processing triggers for man-db (2.10.2-1) ... %d\n" % i)
    if len(parts) >= 4096:
        out.write(b"".join(parts))
        parts = []
out.write(b"".join(parts))
out.flush()
'@

$e = [char]27
Write-Line 'Morrowdesk installer (simulated)'

if ($Outcome -match '^exit-([0-9]+)$') {
  Write-Line "Simulated install script ending with code $($Matches[1])"
  exit [int]$Matches[1]
}

switch ($Outcome) {
  'success' {
    Write-Line 'Checking WSL...'
    Install-Morrowdesk
    Write-Line 'Installation complete.'
    exit 0
  }
  'restart' {
    if ((Get-InstallPhase) -ceq 'wsl-pending') {
      Write-Line 'Resuming installation after restart.'
      Install-Morrowdesk
      # The restart is behind us: the phase must no longer ask for one, or the installer
      # would take this run's exit code 0 for another pending restart.
      Set-InstallPhase 'wsl-ready'
      Write-Line 'Installation complete.'
      exit 0
    }
    Write-Line 'Enabling the Windows Subsystem for Linux...'
    Set-InstallPhase 'wsl-pending'
    Write-Line 'WSL has been enabled. Please restart Windows to continue.'
    exit 0
  }
  'network' {
    Write-Line 'Downloading Ubuntu...'
    Write-ErrorLine 'error: could not reach the download server'
    exit 2
  }
  'disk' {
    Write-Line 'Checking free space on C:...'
    Write-ErrorLine 'error: not enough free space on the system drive'
    exit 3
  }
  'fail' {
    Write-Line 'Checking WSL...'
    Write-ErrorLine 'error: the installation failed'
    exit 1
  }
  'slow' {
    for ($i = 1; $i -le $Lines; $i++) {
      Write-Line "Working... step $i of $Lines"
      Start-Sleep -Milliseconds $PauseMs
    }
    Install-Morrowdesk
    Write-Line 'Installation complete.'
    exit 0
  }
  'noisy' {
    Write-Out "$e[1;36m==> Preparing Morrowdesk$e[0m`n"
    Write-Out "Checking $e[32mWSL$e[0m... $e[1mok$e[0m`n"
    Write-Out "====================================`n"
    Write-Out "---------- ----------`n"
    Write-Out "####################################`n"
    Write-Out "   `n"
    Write-Out "Downloading... 45%`rDownloading... 46%`rDownloading... 100%`r`n"
    Write-Out "######################################## 45%`n"
    Write-Out "$e]0;Morrowdesk setup$([char]7)Window title set`n"
    Write-Out "$e(BCharacter set chosen`n"
    [Console]::Error.Write("warning: this is standard error`n")
    [Console]::Error.Write("$e[33mwarning:$e[0m coloured standard error`n")
    Write-Out "OOOO ==== ----`n"
    Write-Out "Mixed line endings`r`nnext line`n"
    Install-Morrowdesk -Quiet
    Write-Out 'Installation finished'
    exit 0
  }
  'args' {
    if ($PSBoundParameters.ContainsKey('BrandName')) { Write-Line "brand=$BrandName" } else { Write-Line 'brand absent' }
    if ($PSBoundParameters.ContainsKey('CommandName')) { Write-Line "command=$CommandName" } else { Write-Line 'command absent' }
    if ($env:MORROWDESK_SIM_DIR) {
      $received = [ordered]@{
        time    = [Math]::Round([DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() / 1000.0, 3)
        brand   = if ($PSBoundParameters.ContainsKey('BrandName')) { $BrandName } else { $null }
        command = if ($PSBoundParameters.ContainsKey('CommandName')) { $CommandName } else { $null }
      }
      [IO.File]::AppendAllText((Join-Path $env:MORROWDESK_SIM_DIR 'log/script-args.jsonl'),
        (ConvertTo-Json -InputObject $received -Compress) + "`n")
    }
    Install-Morrowdesk
    exit 0
  }
  'killed' {
    Write-Line 'Downloading Ubuntu...'
    Write-Line 'Unpacking 1 of 3'
    Write-Out 'Unpacking 2 of 3 ... 40%'
    # Ends the way a killed installer does: SIGKILL, with the last line cut short.
    [Diagnostics.Process]::GetCurrentProcess().Kill()
  }
  'noisy-huge' {
    $NoiseGenerator | & /usr/bin/python3 - $NoiseLines
    if ($InstallAfterNoise) { Install-Morrowdesk -Quiet }
    Write-Out 'Installation finished'
    exit 0
  }
}
Write-ErrorLine "install.ps1: unknown outcome $Outcome"
exit 1
