#version 450
// Colours are premultiplied by their alpha.

layout(set = 0, binding = 0) uniform Values {
  mat4 DyeOn;
  vec4 DyeOff;
};

layout(location = 0) out vec4 colour;

void main() {
  colour = DyeOn * vec4(1.0) + DyeOff;
}
