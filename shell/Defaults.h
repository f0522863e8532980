#pragma once
// The car's address until the operator sets another: the usual address of a car that hosts its
// own Wi-Fi network. Shown in the setup panel and the default of the settings file's "ip" key.
inline constexpr char DefaultVehicleAddress[] = "192.168.4.1";
