#version 450
// Colours are premultiplied by their alpha.

layout(location = 0) out vec4 colour;

void main() {
  colour = vec4(1.0);
}
