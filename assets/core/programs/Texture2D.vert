//@streams 0 7
#version 450

layout(set = 1, binding = 0) uniform Values {
  mat4 Matrix;
};

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;
layout(location = 0) out vec2 uv;

void main() {
  gl_Position = Matrix * vec4(pos, 0.0, 1.0);
  uv = texCoord;
}
