#pragma once

namespace md {

class App;

// Asks the operating system to keep the computer and display awake, unless already asked.
void keep_awake_on(App& app);
// Returns the computer to normal power management, if it was kept awake.
void keep_awake_off(App& app);

// Stops the server inside WSL and waits for the stop command; never fails.
void kill_server(App& app);

}  // namespace md
