// examples/gallery.scene for POV-Ray 3.7, to time qelhost against
// (bench/pov/compare.sh): the same camera, floor, nine balls and ring, the
// same four lights (two of them casting shadows) and highlights of matching
// size. The shading is POV-Ray's own (diffuse, Blinn "specular", Phong
// "phong"), not the nodes', so the pictures look alike, not the same.
//
// Camera rays: 800x600 at exactly four per pixel, as qelhost's --spp 4
// traces them. Without anti-aliasing POV-Ray traces one ray a pixel, and its
// adaptive anti-aliasing a varying number (+A0.0 +AM1 +R2: 2.43 million);
// a focal blur with a pinhole's aperture and blur_samples 4, 4 traces four
// rays through every pixel, 1.92 million in all.
//
// The ring's mesh comes from examples/ring.obj through obj2pov.py, included
// as ring.inc (compare.sh makes it).
#version 3.7;

global_settings {
  assumed_gamma 1.0
  max_trace_level 1 // no reflection or refraction: camera rays and shadow rays only
  ambient_light rgb <0.05, 0.05, 0.06>
}

// Camera: FieldOfView 31 is vertical; POV-Ray's angle is horizontal,
// 2 atan(tan(15.5 degrees) 800 / 600).
camera {
  perspective
  location <0, 13.5, -12>
  look_at <0, 0, 3.3>
  right x * 800 / 600
  up y
  angle 40.585366
  aperture 1e-6
  blur_samples 4, 4
  focal_point <0, 0, 3.3>
}

background { rgb <0.12, 0.13, 0.16> }

// Lights. A distant light shines along its Direction; a point or spot light
// falls off with the squared distance: POV-Ray's fade 2 / (1 + (d / f)^2)
// with f = 0.01 is 2e-4 / d^2 to a millionth at these distances, so the
// colour carries a factor of 5000.
#declare Fade = 0.01;
#declare FadeScale = 1 / (2 * Fade * Fade);

light_source { // "Key", with shadows
  -1000 * <0.666, -0.423, 0.614>
  color 0.85 * <1, 0.95, 0.88>
  parallel
  point_at <0, 0, 0>
}
light_source { // "KeyTop"
  -1000 * <-0.2, -1, 0.35>
  color 0.3 * <1, 1, 1>
  parallel
  point_at <0, 0, 0>
  shadowless
}
light_source { // "Fill"
  <8, 5, -6>
  color 25 * FadeScale * <0.55, 0.65, 0.85>
  fade_distance Fade
  fade_power 2
  shadowless
}
light_source { // "Rim", with shadows: full within 28 degrees of the axis, none beyond 40
  <0, 6, 12>
  color 60 * FadeScale * <1, 1, 1>
  spotlight
  point_at <0, 6, 12> + <0, -0.45, -1>
  radius 28
  falloff 40
  tightness 0
  fade_distance Fade
  fade_power 2
}

// Surfaces. Every diffuse node with its Ambient switch on takes the scene's
// ambient colour (ambient 1 times ambient_light). The highlights' exponents
// are the nodes': Blinn LW 2^(10 g + 2), Phong STD and HairHilight 2^(10 g),
// CookTorrance the Blinn exponent of its Beckmann roughness m = 1 - g
// (2 / m^2 - 2), Blinn LW Ex that of Blinn LW; POV-Ray's roughness is one
// over a Blinn exponent.
#macro Diffuse(C)
  pigment { rgb C }
#end

// Floor: a square of half size 60 at y = 0.
polygon {
  5, <-60, 0, -60>, <60, 0, -60>, <60, 0, 60>, <-60, 0, 60>, <-60, 0, -60>
  Diffuse(<0.3, 0.3, 0.32>)
  finish { ambient 1 diffuse 1 }
}

sphere { // Ball 1: Lambert + Blinn LW, Glossiness 45 %
  <-4.1, 0.8, 7.2>, 0.8
  Diffuse(<0.7, 0.1, 0.08>)
  finish { ambient 1 diffuse 1 specular 0.7 roughness 1 / pow(2, 6.5) }
}
sphere { // Ball 2: OrenNayar + Phong STD, Glossiness 15 %
  <0, 0.8, 7.2>, 0.8
  Diffuse(<0.75, 0.45, 0.3>)
  finish { ambient 1 diffuse 1 phong 0.12 phong_size pow(2, 1.5) }
}
sphere { // Ball 3: Blinn D + CookTorrance, Glossiness 85 %
  <4.1, 0.8, 7.2>, 0.8
  Diffuse(<0.1, 0.28, 0.55>)
  finish { ambient 1 diffuse 1 specular 1 roughness 1 / (2 / (0.15 * 0.15) - 2) }
}
sphere { // Ball 4: Lambert + Blinn LW Ex, Glossiness 40 %, Highlights 70 %
  <-4.1, 0.8, 3.6>, 0.8
  Diffuse(<0.5, 0.36, 0.1>)
  finish { ambient 1 diffuse 1 specular 0.9 roughness 1 / pow(2, 6) metallic 0.7 }
}
sphere { // Ball 5: OrenNayar + HairHilight, Glossiness 40 %, Highlights 50 %
  <0, 0.8, 3.6>, 0.8
  Diffuse(<0.28, 0.16, 0.09>)
  finish { ambient 1 diffuse 1 phong 0.8 phong_size pow(2, 4) metallic 0.5 }
}
sphere { // Ball 6: Blinn D + Phong STD, Glossiness 55 %
  <4.1, 0.8, 3.6>, 0.8
  Diffuse(<0.15, 0.45, 0.22>)
  finish { ambient 1 diffuse 1 phong 0.8 phong_size pow(2, 5.5) }
}
sphere { // Ball 7: Lambert + CookTorrance, Glossiness 75 %
  <-4.1, 0.8, 0>, 0.8
  Diffuse(<0.32, 0.34, 0.38>)
  finish { ambient 1 diffuse 1 specular 0.3 roughness 1 / (2 / (0.25 * 0.25) - 2) }
}
sphere { // Ball 8: Shadow x Lambert (the key light's Lambert and the others')
  <0, 0.8, 0>, 0.8
  Diffuse(<0.85, 0.8, 0.7>)
  finish { ambient 1 diffuse 1 }
}
sphere { // Ball 9: Blinn D + Blinn LW, Glossiness 65 %
  <4.1, 0.8, 0>, 0.8
  Diffuse(<0.05, 0.05, 0.06>)
  finish { ambient 1 diffuse 1 specular 1 roughness 1 / pow(2, 8.5) }
}

// Ring: Lambert + Blinn LW, Glossiness 50 %, Highlights 80 %; scaled, then moved.
#include "ring.inc"
object {
  RING
  Diffuse(<0.8, 0.65, 0.3>)
  finish { ambient 1 diffuse 1 specular 0.8 roughness 1 / pow(2, 7) metallic 0.8 }
  scale 0.55
  translate <-0.74, 0.6875, -0.68>
}
