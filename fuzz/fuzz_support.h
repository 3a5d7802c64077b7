#pragma once

// What the fuzz targets share: a temporary folder mounted as the only file
// source, an input written into it as one entry or file, and the resource
// services with one loader thread, started once per process.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qh::fuzz {

// Starts the services and mounts the folder; later calls do nothing.
void startServices();

// Writes the bytes as `name` in the mounted folder (the folder exists before
// startServices); returns the file's path.
std::string writeInput(const std::string& name, const std::uint8_t* data, std::size_t size);

// Copies the pictures and tilesets (".png", ".tsj") of a folder under
// tests/fixtures beside the inputs, for sources that name them; once.
void copyFixturePictures(const std::string& fixtureFolder);

}  // namespace qh::fuzz
