// The entity library logs through one hook; the library's start-up installs
// a forwarder into its own log and its clean-up removes it again.
#pragma once

void qx_InstallQevLogHook();
void qx_ClearQevLogHook();
