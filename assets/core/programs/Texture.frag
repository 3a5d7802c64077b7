#version 450
// Colours are premultiplied by their alpha.

layout(set = 0, binding = 0) uniform sampler2D Texture;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
  colour = texture(Texture, uv);
}
