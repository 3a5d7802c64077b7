#pragma once

// Large maps for the map benchmarks, written by the packer's map writer.

#include <string>

#include "tools/archive/map_entry_writer.h"

namespace qh::bench {

// `layers` tile layers of side x side tiles in 32 x 32 chunks, and `objects`
// objects spread over them, each with a rectangle and three properties.
inline tools::MapSource largeMap(int side, int layers, int objects) {
  tools::MapSource map;
  map.tileWidth = map.tileHeight = 16;
  map.width = map.height = static_cast<std::uint32_t>(side);
  map.ranges = {{100, "ground"}, {200, "walls"}};
  for (int l = 0; l < layers; ++l) {
    tools::MapLayerSource layer;
    layer.name = "layer" + std::to_string(l);
    for (int row = 0; row < side; row += 32)
      for (int column = 0; column < side; column += 32) {
        tools::MapGridSource grid{32, 32, 512, 512, {}};
        for (int i = 0; i < 32 * 32; ++i)
          grid.cells.push_back(static_cast<std::uint32_t>((i + row + column + l) % 200 + 1));
        layer.images.push_back({float(column * 16),
                                float(row * 16),
                                static_cast<std::uint16_t>(map.grids.size()),
                                {}});
        map.grids.push_back(std::move(grid));
      }
    for (int o = l; o < objects; o += layers) {
      tools::MapObjectSource object;
      object.name = "thing" + std::to_string(o);
      object.x = float(o % side) * 16;
      object.y = float(o / side) * 16;
      object.width = object.height = 16;
      object.shapes = {{2, {0, 0, 16, 0, 16, 16, 0, 16}}};
      tools::MapPropertySource speed, label, count;
      speed.name = "speed";
      speed.number = o * 0.5;
      label.name = "label";
      label.type = 2;
      label.text = "label" + std::to_string(o % 100);
      count.name = "count";
      count.type = 6;
      count.integer = static_cast<std::uint32_t>(o);
      object.properties = {speed, label, count};
      layer.objects.push_back(std::move(object));
    }
    map.layers.push_back(std::move(layer));
  }
  return map;
}

}  // namespace qh::bench
