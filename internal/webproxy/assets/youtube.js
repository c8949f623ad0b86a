(function () {
  'use strict';
  // Plays YouTube's adverts muted, at double speed and out of sight, and
  // puts the viewer's own sound, speed and picture back when they end.
  try { var me = document.currentScript; if (me && me.parentNode) me.parentNode.removeChild(me); } catch (e) {}
  var outside = null; // {video, muted, rate} seen at the last tick outside an advert
  var during = null;  // {video, muted, rate, opacity} remembered for the advert under way
  setInterval(function () {
    try {
      var player = document.getElementById('movie_player') || document.querySelector('.html5-video-player');
      if (!player) return;
      var video = player.querySelector('video');
      if (!video) return;
      var ad = player.classList.contains('ad-showing') || player.classList.contains('ad-interrupting');
      if (ad) {
        if (!during || during.video !== video) {
          var known = outside && outside.video === video;
          during = {
            video: video,
            muted: known ? outside.muted : video.muted,
            rate: known ? outside.rate : 1,
            opacity: video.style.getPropertyValue('opacity')
          };
        }
        video.muted = true;
        video.playbackRate = 2;
        video.style.setProperty('opacity', '0', 'important');
        return;
      }
      if (during) {
        var v = during.video;
        v.muted = during.muted;
        if (v.playbackRate === 2) v.playbackRate = during.rate;
        if (during.opacity) v.style.setProperty('opacity', during.opacity); else v.style.removeProperty('opacity');
        during = null;
      }
      outside = { video: video, muted: video.muted, rate: video.playbackRate };
    } catch (e) { /* the player changed under us: try again next tick */ }
  }, 250);
})();
