//@streams 0
#version 450

layout(set = 1, binding = 0) uniform Values {
  mat4 Matrix;
};

layout(location = 0) in vec2 pos;

void main() {
  gl_Position = Matrix * vec4(pos, 0.0, 1.0);
}
