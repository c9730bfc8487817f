#version 330 core
in vec3 v_color;
in vec2 v_uv;

uniform sampler2D u_texture;
uniform float u_tint;

out vec4 frag_color;

void main() {
    vec4 texel = texture(u_texture, v_uv);
    frag_color = vec4(mix(texel.rgb, texel.rgb * v_color, u_tint), 1.0);
}
