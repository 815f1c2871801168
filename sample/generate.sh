#!/usr/bin/env bash
# Renders the sample designs (looping portrait video + JPEG cover) with
# ffmpeg's own sources only, so every byte in designs/ is ours.
#
#   ./generate.sh            render everything, drop files no design makes
#   ./generate.sh NAME...    render only these designs
#   ./generate.sh --hd DIR   make DIR a catalog folder like this one whose
#                            featured designs (default among them) are full
#                            size: 1080x1920, 30 fps, about 5 Mbit/s
#
# Output is deterministic for a given ffmpeg/x264 build; rerunning is safe.
set -euo pipefail

here=$(pwd)
cd "$(dirname "$0")"
out=designs
mkdir -p "$out"

command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }

fps=30
dur=4
# Work at half size and scale up: soft shapes, 4x fewer geq evaluations.
ws=180x320

# One full turn per clip, so every sin(k*$w) term loops seamlessly.
w='(PI*T/2)'

# Hash of one value into [0,1): stable per column/pixel, no state.
hash() { echo "(abs(sin($1)*43758.5453)-floor(abs(sin($1)*43758.5453)))"; }

# RGB clip drawn per pixel; expressions may use st()/ld() freely.
geq() {
  local size=$1 r=$2 g=$3 b=$4
  echo "color=c=black:s=$size:r=$fps:d=$dur,format=gbrp,geq=r='clip($r,0,255)':g='clip($g,0,255)':b='clip($b,0,255)'"
}

# Sources that never repeat (life, automata) are rendered a second longer and
# the extra second is cross-faded over the start, which hides the seam.
crossfade_loop() {
  echo "$1,trim=duration=$((dur + 1)),split[a][b];[a]trim=start=1,setpts=PTS-STARTPTS[m];[b]trim=duration=1,setpts=PTS-STARTPTS[h];[m][h]xfade=transition=fade:duration=1:offset=$((dur - 1))"
}

render() {
  local name=$1 graph=$2
  local mp4="$out/$name.mp4" jpg="$out/$name.jpg"
  echo "rendering $name" >&2
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -filter_complex "$graph,scale=360:640:flags=bicubic:out_color_matrix=bt709:out_range=tv,format=yuv420p,trim=duration=$dur[v]" \
    -map '[v]' -an -r "$fps" \
    -c:v libx264 -preset slow -crf 30 -profile:v main -g 30 \
    -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
    -movflags +faststart -fflags +bitexact -flags:v +bitexact -map_metadata -1 \
    -f mp4 "$mp4.part"
  mv -f "$mp4.part" "$mp4"
  # JPEG wants full-range BT.601; convert explicitly so colours match.
  ffmpeg -hide_banner -loglevel error -nostdin -y -ss 1 -i "$mp4" -frames:v 1 \
    -vf "scale=in_color_matrix=bt709:in_range=tv:out_color_matrix=bt601:out_range=pc,format=yuvj420p" \
    -q:v 5 -fflags +bitexact -flags:v +bitexact -map_metadata -1 -f mjpeg "$jpg.part"
  mv -f "$jpg.part" "$jpg"
}

# Full-size copy of a design: the size and bit rate real designs have, for
# the run command and the benchmarks. Fine grain keeps wide gradients from
# banding at 8 bits and gives the encoder what real footage gives it.
render_hd() {
  local name=$1 graph=$2 dir=$3
  local mp4="$dir/$name.mp4"
  echo "rendering $name at 1080x1920" >&2
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -filter_complex "$graph,scale=1080:1920:flags=lanczos,noise=alls=4:allf=t,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,trim=duration=$dur[v]" \
    -map '[v]' -an -r "$fps" \
    -c:v libx264 -preset veryfast -b:v 5M -maxrate 7M -bufsize 10M -profile:v high -g 30 \
    -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
    -movflags +faststart -fflags +bitexact -flags:v +bitexact -map_metadata -1 \
    -f mp4 "$mp4.part"
  mv -f "$mp4.part" "$mp4"
}

# ------------------------------------------------ featured (also full size)
# Each graph works at any output size: it is drawn coarse where it is soft
# and fine where it has detail, and render/render_hd scale it.

graph_default() {
  # A warm halo turning once per loop round a dark core over deep indigo.
  local turn
  turn=$(awk "BEGIN { printf \"%.7f\", 2 * 3.14159265358979 / ($fps * $dur) }")
  echo "gradients=s=270x480:r=$fps:d=$((dur + 1)):c0=0x0d0628:c1=0x35186e:c2=0xa63a72:c3=0xdc8760:c4=0x1c6490:c5=0x0d0628:n=6:speed=$turn:type=radial:x0=80:y0=150:x1=250:y1=420"
}

graph_seahorse() {
  # Seahorse valley, sharp at full size; its blues swing slowly towards
  # teal and violet and back.
  echo "mandelbrot=s=1920x1080:r=$fps:start_x=-0.743644786:start_y=0.1318252536:start_scale=0.0032:end_scale=0.0032:maxiter=900:outer=normalized_iteration_count:inner=black,trim=end_frame=1,transpose=1,loop=loop=-1:size=1,setpts=N/$fps/TB,trim=duration=$dur,hue=s=0,eq=gamma=0.9:contrast=1.3,colorchannelmixer=rr=0.5:gg=0.7:bb=1.0,hue=h=45*sin(2*PI*t/$dur),eq=brightness=-0.16+0.03*sin(2*PI*t/$dur):eval=frame"
}

graph_lifeline() {
  # Game of life on a 4-pixel grid with a soft glow round the live cells.
  crossfade_loop "life=s=270x480:mold=12:r=6:ratio=0.06:seed=2031:life_color=#8fd3ea:death_color=#02030a:mold_color=#061633,trim=start_frame=24,setpts=PTS-STARTPTS,framerate=fps=$fps"
  echo ",scale=1080:1920:flags=neighbor,format=gbrp,split[ls][lg];[lg]gblur=sigma=7[lb];[ls][lb]blend=all_mode=screen"
}

featured=(default seahorse lifeline)

design_default() { render default "$(graph_default)"; }
design_seahorse() { render seahorse "$(graph_seahorse)"; }
design_lifeline() { render lifeline "$(graph_lifeline | tr -d '\n')"; }

# The whole catalog in $1, served as this folder is, with the featured
# designs at full size. Rendered again only when this script changed.
make_hd() {
  local dir=$1 n f
  [[ $dir = /* ]] || dir="$here/$dir"
  mkdir -p "$dir/designs"
  if [[ -f "$dir/.rendered" && "$dir/.rendered" -nt generate.sh ]]; then
    echo "$dir is up to date" >&2
    return
  fi
  ln -sfn "$PWD/catalog" "$dir/catalog"
  ln -sfn "$PWD/www" "$dir/www"
  for f in "$out"/*; do
    ln -sfn "$PWD/$f" "$dir/designs/$(basename "$f")"
  done
  for n in "${featured[@]}"; do
    rm -f "$dir/designs/$n.mp4"
    render_hd "$n" "$("graph_$n" | tr -d '\n')" "$dir/designs"
  done
  touch "$dir/.rendered"
}

if [[ ${1:-} = --hd ]]; then
  [[ $# -eq 2 ]] || { echo "usage: $0 --hd DIR" >&2; exit 2; }
  make_hd "$2"
  exit 0
fi

# ---------------------------------------------------------------- designs

design_plasma() {
  local v="st(0,(sin(X/17+$w)+sin(Y/13-$w)+sin((X+Y)/23+2*$w)+sin(hypot(X-90,Y-160)/11-2*$w))/4);st(1,0.12+0.8*pow(0.5+0.5*cos(3*PI*ld(0)),2))"
  local c='255*ld(1)*(0.5+0.5*cos(2*PI*(0.5*ld(0)+T/4+%s)))'
  render plasma "$(geq $ws "$v;$(printf "$c" 0)" "$v;$(printf "$c" 0.33)" "$v;$(printf "$c" 0.67)")"
}

design_aurora() {
  # Sharp lower edge, long fade upwards, fine vertical rays.
  local a="st(0,Y-(140+35*sin(X/29+$w)+15*sin(X/13-2*$w)));st(1,if(gt(ld(0),0),exp(-pow(ld(0)/9,2)),exp(ld(0)/55))*(0.55+0.45*sin(X/2.7+3*sin(X/37-$w))));st(2,exp(-max(0,-ld(0))/24));st(3,Y-(215+20*sin(X/23-$w+1)));st(4,0.5*if(gt(ld(3),0),exp(-pow(ld(3)/8,2)),exp(ld(3)/40)))"
  render aurora "$(geq $ws \
    "$a;6+150*ld(1)*(1-ld(2))+120*ld(4)" \
    "$a;10+14*Y/320+220*ld(1)*ld(2)+60*ld(4)" \
    "$a;22+34*Y/320+170*ld(1)*(1-ld(2))+70*ld(1)*ld(2)+150*ld(4)"),vignette=angle=PI/5"
}

design_ember() {
  local h="st(0,pow(Y/320,1.6)*(0.3+0.9*(0.5+0.25*sin(X/9+2*sin(Y/19+2*$w)+$w)+0.25*sin(Y/7+4*$w+1.5*sin(X/13-$w)))))"
  render ember "$(geq $ws \
    "$h;255*min(1,ld(0)*1.5)" \
    "$h;190*min(1,pow(ld(0),2)*1.2)" \
    "$h;8+90*min(1,pow(ld(0),4))")"
}

design_ocean() {
  local c="st(0,1-Y/320);st(1,pow(1-abs(sin(X/10+2*sin(Y/18+$w))+sin(Y/12+2*sin(X/14-$w)+$w))/2,8)*ld(0));st(2,pow(0.5+0.5*sin(X/15+Y/40+$w),3)*ld(0)*ld(0))"
  render ocean "$(geq $ws \
    "$c;4+50*ld(1)+10*ld(2)" \
    "$c;18+55*ld(0)+130*ld(1)+40*ld(2)" \
    "$c;40+90*ld(0)+150*ld(1)+50*ld(2)")"
}

design_prism() {
  local p="st(0,(X*0.6+Y)/460-T/4+0.12*sin(X/30+$w));st(1,0.22+0.5*pow(0.5+0.5*sin((X-Y*0.5)/11+2*$w),2))"
  local c='255*ld(1)*(0.5+0.5*cos(2*PI*(ld(0)+%s)))'
  render prism "$(geq $ws "$p;$(printf "$c" 0)" "$p;$(printf "$c" 0.33)" "$p;$(printf "$c" 0.67)"),vignette=angle=PI/4"
}

design_fireflies() {
  # Seven glows on Lissajous paths with whole-number frequencies.
  local s="st(0,0)" i
  local ax=(1 2 1 3 2 1 3) ay=(2 1 3 1 1 2 2) px=(0 1.3 2.1 4 5.2 3.3 0.7) py=(1 0.2 2.5 3.1 4.4 5.5 1.8)
  for i in 0 1 2 3 4 5 6; do
    s+=";st(1,hypot(X-90-70*sin(${ax[i]}*$w+${px[i]}),Y-160-130*sin(${ay[i]}*$w+${py[i]})));st(0,ld(0)+(0.55+0.45*sin($((i % 3 + 1))*$w+$i))*(exp(-pow(ld(1)/7,2))+0.4*exp(-ld(1)/18)))"
  done
  render fireflies "$(geq $ws \
    "$s;4+230*ld(0)" \
    "$s;14+22*Y/320+255*ld(0)" \
    "$s;18+16*Y/320+90*ld(0)")"
}

design_synthwave() {
  # Full size: the grid lines are thin. Distances are in screen pixels so
  # the lines stay anti-aliased right up to the horizon.
  local hz=370
  local g="st(0,Y-$hz);st(1,max(ld(0),1));st(2,(X-180)/ld(1)*6);st(3,800/ld(1)+T/2);st(4,clip((ld(0)-6)/90,0,1)*gt(ld(0),0));st(5,ld(4)*(exp(-pow(abs(ld(2)-round(ld(2)))*ld(1)/6/1.3,2))+exp(-pow(abs(ld(3)-round(ld(3)))*ld(1)*ld(1)/800/1.3,2))))"
  local sun="st(6,hypot(X-180,Y-($hz-95))/82);st(7,lt(ld(6),1)*lt(Y,$hz)*if(gt(Y,$hz-110),gt(sin((Y-$hz)/4.5-2*$w),-0.3),1));st(8,lt(Y,$hz)*exp(-max(ld(6)-1,0)*3)*0.5+exp(-pow((Y-$hz)/8,2))*0.6);st(9,clip((Y-($hz-177))/164,0,1))"
  local sky="st(10,lt(Y,$hz)*pow(Y/$hz,2))"
  render synthwave "$(geq 360x640 \
    "$g;$sun;$sky;10+110*ld(10)+255*ld(7)+200*ld(8)+255*ld(5)" \
    "$g;$sun;$sky;4+20*ld(10)+ld(7)*(220-170*ld(9))+50*ld(8)+50*ld(5)" \
    "$g;$sun;$sky;28+80*ld(10)+ld(7)*(80+60*ld(9))+140*ld(8)+210*ld(5)")"
}

design_ripples() {
  local r="st(0,hypot(X-55,Y-105));st(1,hypot(X-125,Y-225));st(2,(sin(ld(0)/5-2*$w)/(1+ld(0)/70)+sin(ld(1)/6-3*$w)/(1+ld(1)/70)+1.4)/2.8);st(3,pow(clip(ld(2),0,1),4))"
  render ripples "$(geq $ws \
    "$r;6+255*ld(3)*(0.2+0.8*Y/320)" \
    "$r;6+230*ld(3)*(1-0.6*Y/320)" \
    "$r;26+255*ld(3)")"
}

design_vortex() {
  local v="st(0,atan2(Y-160,X-90));st(1,hypot(X-90,Y-160));st(2,pow(0.5+0.5*sin(5*ld(0)+ld(1)/7-2*$w),3)*clip(ld(1)/25,0,1)*exp(-ld(1)/220)*0.95+0.6*exp(-pow((ld(1)-24)/4,2)))"
  local c='20*%s+235*ld(2)*(0.5+0.5*cos(2*PI*(ld(0)/(2*PI)+ld(1)/160-T/4+%s)))'
  render vortex "$(geq $ws "$v;$(printf "$c" 0.3 0)" "$v;$(printf "$c" 0.1 0.33)" "$v;$(printf "$c" 0.9 0.67)")"
}

design_rain() {
  # Two layers of falling streaks; every column falls a whole number of
  # screen heights per clip so the loop closes.
  local layer='st(%d,floor(X/%d));st(%d,%s*exp(-pow((mod(X,%d)-%s)/1.1,2))*(exp(-mod(%s+(1+floor(3*%s))*T*80-Y+640,320)/%d)+0.8*exp(-mod(%s+(1+floor(3*%s))*T*80-Y+640,320)/2.5)))'
  local l1 l2
  l1=$(printf "$layer" 0 6 1 1.0 6 2.5 "320*$(hash 'ld(0)*7.13')" "$(hash 'ld(0)*12.9898')" 45 "320*$(hash 'ld(0)*7.13')" "$(hash 'ld(0)*12.9898')")
  l2=$(printf "$layer" 2 9 3 0.45 9 4 "320*$(hash 'ld(2)*3.71+1')" "$(hash 'ld(2)*5.31+2')" 30 "320*$(hash 'ld(2)*3.71+1')" "$(hash 'ld(2)*5.31+2')")
  render rain "$(geq $ws \
    "$l1;$l2;4+60*ld(1)+40*ld(3)" \
    "$l1;$l2;8+255*ld(1)+110*ld(3)" \
    "$l1;$l2;22+190*ld(1)+200*ld(3)")"
}

design_lava() {
  local f="st(0,0)" i
  local ax=(1 2 1 1 2) ay=(1 1 2 1 1) px=(0 2 4 1 3) py=(0 1.6 3 4.7 2.2) rr=(30 24 22 34 20)
  for i in 0 1 2 3 4; do
    f+=";st(0,ld(0)+${rr[i]}*${rr[i]}/(pow(X-90-50*sin(${ax[i]}*$w+${px[i]}),2)+pow(Y-160-125*sin(${ay[i]}*$w+${py[i]}),2)+1))"
  done
  f+=";st(1,clip((ld(0)-1)*3,0,1));st(2,exp(-pow((ld(0)-1)*4,2)))"
  render lava "$(geq $ws \
    "$f;22+(235-22)*ld(1)+60*ld(2)" \
    "$f;6+(60+90*(1-Y/320))*ld(1)+20*ld(2)" \
    "$f;40+28*Y/320+(70+90*Y/320-40)*ld(1)+60*ld(2)")"
}

design_nebula() {
  local n="st(0,pow(0.5+0.5*sin(X/23+1.5*sin(Y/31+$w))*sin(Y/19+1.5*sin(X/27-$w)),3));st(1,pow(0.5+0.5*sin((X+Y)/17+2*sin(X/11-2*$w)+$w)*sin((X-Y)/29+$w),3));st(2,$(hash 'X*12.9898+Y*78.233'));st(3,gt(ld(2),0.994)*(0.55+0.45*sin((1+floor(ld(2)*3000-floor(ld(2)*1000)*3))*$w+ld(2)*50)))"
  render nebula "$(geq $ws \
    "$n;6+190*ld(0)+40*ld(1)+255*ld(3)" \
    "$n;4+30*ld(0)+60*ld(1)+255*ld(3)" \
    "$n;18+150*ld(0)+230*ld(1)+255*ld(3)")"
}

design_dunes() {
  # Calm: ridges sway back and forth instead of travelling.
  local d="st(0,clip((Y-(150+12*sin(X/31+0.6*sin($w))+6*sin(X/13+1)))/1.5,0,1));st(1,clip((Y-(205+16*sin(X/37+2-0.5*sin($w))+5*sin(X/11)))/1.5,0,1));st(2,clip((Y-(260+20*sin(X/43+4+0.4*sin($w+1))))/1.5,0,1));st(3,pow(Y/160,2));st(4,exp(-pow(hypot(X-120,Y-140)/(22+1.5*sin($w)),2))+0.4*exp(-hypot(X-120,Y-140)/40))"
  local mix='((%s*(1-ld(0))+%s*ld(0))*(1-ld(1))+%s*ld(1))*(1-ld(2))+%s*ld(2)'
  render dunes "$(geq $ws \
    "$d;$(printf "$mix" "(20+190*ld(3)+230*ld(4))" 96 58 26)" \
    "$d;$(printf "$mix" "(18+90*ld(3)+170*ld(4))" 56 32 13)" \
    "$d;$(printf "$mix" "(55+40*ld(3)+120*ld(4))" 104 70 36)")"
}

design_sunset() {
  local hz=180
  local s="st(0,lt(Y,$hz));st(1,Y/$hz);st(2,hypot(X-90,Y-($hz-26)));st(3,lt(ld(2),24+0.6*sin($w)));st(4,exp(-ld(2)/(45+3*sin($w))));st(5,(Y-$hz)/(320-$hz));st(6,(1-ld(0))*exp(-pow((X-90)/(10+70*max(ld(5),0)),2))*pow(0.5+0.5*sin(pow(max(Y-$hz,0),1.35)/2.2-2*$w+0.6*sin(X/9+$w)),3))"
  render sunset "$(geq $ws \
    "$s;ld(0)*(30+150*pow(ld(1),2)+255*ld(3)+120*ld(4))+(1-ld(0))*(24+40*(1-ld(5))+220*ld(6))" \
    "$s;ld(0)*(12+50*pow(ld(1),3)+200*ld(3)+50*ld(4))+(1-ld(0))*(10+14*(1-ld(5))+130*ld(6))" \
    "$s;ld(0)*(60-10*ld(1)+120*ld(3)+40*ld(4))+(1-ld(0))*(40+10*(1-ld(5))+80*ld(6))")"
}

design_breeze() {
  local b="st(0,sin((X*0.5+Y)/38+0.8*sin(X/35+0.7*sin($w))+0.9*sin($w)));st(1,sin((Y-X*0.8)/53+1+0.7*cos($w)));st(2,0.5+0.25*ld(0)+0.25*ld(1))"
  render breeze "$(geq $ws \
    "$b;14+40*ld(2)*Y/320+30*pow(ld(2),4)" \
    "$b;22+70*ld(2)+60*pow(ld(2),4)" \
    "$b;38+80*ld(2)*(1-Y/640)+60*pow(ld(2),4)")"
}

design_fractal() {
  # The whole set stood upright, held still; the motion is its colours turning.
  render fractal "mandelbrot=s=320x180:r=$fps:start_x=-0.55:start_y=0:start_scale=2.2:end_scale=2.2:maxiter=400:outer=normalized_iteration_count:inner=black,trim=end_frame=1,transpose=1,loop=loop=-1:size=1,setpts=N/$fps/TB,trim=duration=$dur,format=gbrp,hue=h=40+90*t:s=1.3,eq=brightness=-0.22+0.03*sin(PI*t/2):gamma=0.8:contrast=1.1:eval=frame,gblur=sigma=0.6,vignette=angle=PI/4"
}

design_lifeglow() {
  # Game of life, slowed down; frames between generations are blended.
  render lifeglow "$(crossfade_loop "life=s=60x107:mold=16:r=6:ratio=0.16:seed=4242:life_color=#ffd8f4:death_color=#07030f:mold_color=#2a0a52,trim=start_frame=30,setpts=PTS-STARTPTS,framerate=fps=$fps,scale=360:640:flags=neighbor,gblur=sigma=2.5")"
}

design_weave() {
  # Elementary automaton rule 90 scrolling up, tinted by height.
  render weave "$(crossfade_loop "cellauto=s=90x160:rule=90:r=20:random_fill_ratio=0.06:random_seed=11:start_full=1:scroll=1,format=gray,scale=180:320:flags=neighbor,format=gbrp,geq=r='clip(8+p(X,Y)*(0.15+0.5*Y/320),0,255)':g='clip(6+p(X,Y)*0.2,0,255)':b='clip(26+p(X,Y)*(0.75-0.35*Y/320),0,255)',gblur=sigma=1.3")"
}

all=(default seahorse lifeline plasma aurora synthwave fireflies vortex lava prism rain ripples weave lifeglow fractal nebula dunes sunset breeze ember ocean)

names=("$@")
[[ ${#names[@]} -gt 0 ]] || names=("${all[@]}")
for n in "${names[@]}"; do
  declare -F "design_$n" >/dev/null || { echo "unknown design: $n" >&2; exit 2; }
  "design_$n"
done

if [[ $# -eq 0 ]]; then
  # Drop leftovers of renamed or removed designs.
  for f in "$out"/*; do
    base=$(basename "$f"); base=${base%.*}
    [[ " ${all[*]} " == *" $base "* ]] || { echo "removing $f" >&2; rm -f "$f"; }
  done
fi

du -ch "$out"/* | tail -n 1
