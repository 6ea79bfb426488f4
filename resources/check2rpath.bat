@echo off
for /f "tokens=2,*" %%a in ('reg query "HKLM\SOFTWARE\WOW6432Node\R-core\R" /v InstallPath 2^>nul ^| find "InstallPath"') do set r32=%%b
echo 32bit:%r32%
for /f "tokens=2,*" %%a in ('reg query "HKLM\SOFTWARE\R-core\R" /v InstallPath 2^>nul ^| find "InstallPath"') do set r64=%%b
echo 64bit:%r64%
